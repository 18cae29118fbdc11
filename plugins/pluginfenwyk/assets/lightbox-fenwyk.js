/* The gallery page's Lightbox beside Prototype: jQuery gives "$" back to Prototype, captions
   are shown as text, and the page's slide show finds a global Lightbox with start(anchor),
   which opens the anchor's group there, and startSlideShow(). */
(function (jq, lightbox) {
  var SLIDE_MS = 4000;
  var timer = null;

  lightbox.option({ sanitizeTitle: true, wrapAround: true, fadeDuration: 300, imageFadeDuration: 300, resizeDuration: 300 });

  function stopShow() {
    if (timer) {
      window.clearInterval(timer);
      timer = null;
    }
  }

  window.Lightbox = {
    start: function (anchor) {
      stopShow();
      if (anchor) lightbox.start(jq(anchor));
    },
    startSlideShow: function () {
      stopShow();
      if (!lightbox.album || lightbox.album.length < 2) return;
      timer = window.setInterval(function () {
        if (!jq('#lightbox').is(':visible')) {
          stopShow();
          return;
        }
        lightbox.changeImage((lightbox.currentImageIndex + 1) % lightbox.album.length);
      }, SLIDE_MS);
    },
  };
})(jQuery.noConflict(true), window.lightbox);
