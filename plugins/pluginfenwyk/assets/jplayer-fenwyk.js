/* The jPlayer 1.x calls of the music page on jPlayer 2: construction with ready, oggSupport and
   swfPath, "setFile", "onProgressChange" and "onSoundComplete", $.jPlayer.convertTime of
   milliseconds; HTML audio only, mp3 only, and the controls found by their 1.x ids. */
(function ($) {
  var jPlayer2 = $.fn.jPlayer;
  var convertSeconds = $.jPlayer.convertTime;
  var ids = {
    play: '#jplayer_play',
    pause: '#jplayer_pause',
    stop: '#jplayer_stop',
    seekBar: '#jplayer_load_bar',
    playBar: '#jplayer_play_bar',
    volumeBar: '#jplayer_volume_bar',
    volumeBarValue: '#jplayer_volume_bar_value',
    volumeMax: '#jplayer_volume_max'
  };
  // jPlayer 2 looks for every control it knows; those the page does not have are named empty.
  var unused = ['videoPlay', 'mute', 'unmute', 'playbackRateBar', 'playbackRateBarValue', 'currentTime', 'duration',
                'title', 'fullScreen', 'restoreScreen', 'repeat', 'repeatOff', 'gui', 'noSolution'];

  function milliseconds(seconds) {
    return Math.round((seconds || 0) * 1000);
  }

  $.fn.jPlayer = function (option) {
    var self = this;
    if (option !== null && typeof option === 'object') {
      var selectors = $.extend({}, ids);
      $.each(unused, function (i, name) { selectors[name] = ''; });
      jPlayer2.call(this, {
        ready: option.ready,
        solution: 'html',
        supplied: 'mp3',
        preload: 'metadata',
        swfPath: option.swfPath,
        cssSelectorAncestor: '',
        cssSelector: selectors
      });
      $('#jplayer_volume_min').on('click.jPlayer', function () {
        jPlayer2.call(self, 'volume', 0);
        $(this).blur();
        return false;
      });
      return this;
    }
    var args = Array.prototype.slice.call(arguments, 1);
    if (option === 'setFile') return jPlayer2.call(this, 'setMedia', { mp3: args[0] });
    if (option === 'onProgressChange') {
      var handler = args[0];
      var events = [$.jPlayer.event.timeupdate, $.jPlayer.event.progress, $.jPlayer.event.loadedmetadata,
                    $.jPlayer.event.durationchange].join('.fenwyk ') + '.fenwyk';
      this.on(events, function (event) {
        var status = event.jPlayer.status;
        handler.call(this, status.seekPercent, status.currentPercentRelative, status.currentPercentAbsolute,
                     milliseconds(status.currentTime), milliseconds(status.duration));
      });
      return this;
    }
    if (option === 'onSoundComplete') {
      var done = args[0];
      this.on($.jPlayer.event.ended + '.fenwyk', function () { done.call(this); });
      return this;
    }
    return jPlayer2.apply(this, arguments);
  };

  $.jPlayer.convertTime = function (ms) {
    return convertSeconds((ms || 0) / 1000);
  };
})(jQuery);
