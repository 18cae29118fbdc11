// Draws the share pages' images into a folder: node artwork.mjs <folder>.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { Canvas, gif, ico, png, text, textWidth } from './raster.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node artwork.mjs <folder>');
  process.exit(2);
}

const ICON_EXTENSIONS = ('ai aiff bz c chm conf cpp css csv deb divx doc file gif gz hlp htm html iso jpeg jpg js mov mp3 ' +
  'mpg odc odf odg odi odp ods odt ogg pdf pgp php pl png ppt ps py ram rar rb rm rpm rtf sql swf sxc sxd sxi sxw tar tex ' +
  'tgz txt vcf wav wma wmv xls xml xpi xvid zip').split(' ');

// ---- pictures -----------------------------------------------------------------------------

const INK = [43, 58, 74];
const BLUE = [31, 95, 153];
const PAPER = [252, 252, 250];
const EDGE = [150, 158, 166];
const FOLDER = [240, 190, 70];
const FOLDER_DARK = [205, 150, 40];
const GREEN = [46, 140, 87];
const RED = [190, 50, 50];

function kindColour(ext) {
  if (['jpg', 'jpeg', 'gif', 'png', 'ai', 'odg', 'sxd', 'odi'].includes(ext)) return [120, 70, 170];
  if (['mp3', 'ogg', 'wav', 'wma', 'aiff', 'ram', 'rm'].includes(ext)) return [200, 90, 30];
  if (['mov', 'mpg', 'divx', 'xvid', 'wmv', 'swf'].includes(ext)) return [190, 40, 90];
  if (['zip', 'gz', 'tgz', 'bz', 'rar', 'tar', 'deb', 'rpm', 'iso', 'xpi'].includes(ext)) return [110, 90, 60];
  if (['xls', 'ods', 'sxc', 'csv', 'odc'].includes(ext)) return GREEN;
  if (['ppt', 'odp', 'sxi'].includes(ext)) return [210, 120, 20];
  if (['c', 'cpp', 'js', 'php', 'pl', 'py', 'rb', 'sql', 'css', 'htm', 'html', 'xml', 'conf'].includes(ext)) return [60, 110, 150];
  return BLUE;
}

// A page with a folded corner, scaled to size s.
function page(canvas, s, band) {
  const k = s / 16;
  canvas.polygon([[2.5 * k, 0.5 * k], [10 * k, 0.5 * k], [13.5 * k, 4 * k], [13.5 * k, 15.5 * k], [2.5 * k, 15.5 * k]], EDGE);
  canvas.polygon([[3.5 * k, 1.5 * k], [9.5 * k, 1.5 * k], [12.5 * k, 4.5 * k], [12.5 * k, 14.5 * k], [3.5 * k, 14.5 * k]], PAPER);
  canvas.polygon([[9.5 * k, 1 * k], [13 * k, 4.5 * k], [9.5 * k, 4.5 * k]], EDGE);
  if (band) canvas.rect(0.5 * k, 8 * k, 15 * k, 6 * k, band);
}

function fileIcon(ext) {
  const c = new Canvas(16, 16);
  const label = ext.length > 3 ? ext.slice(0, 4) : ext;
  page(c, 16, kindColour(ext));
  const w = textWidth(label);
  // Four letters need the whole width.
  text(c, label, Math.max(0, Math.floor((16 - w) / 2)), 8.5, [255, 255, 255]);
  return png(c);
}

function plainFile() {
  const c = new Canvas(16, 16);
  page(c, 16, null);
  for (let y = 6; y <= 12; y += 2) c.rect(5, y, 6, 0.8, EDGE);
  return png(c);
}

function folderIcon(size, up) {
  const c = new Canvas(size, size);
  const k = size / 16;
  c.polygon([[1 * k, 3 * k], [6 * k, 3 * k], [7.5 * k, 4.5 * k], [15 * k, 4.5 * k], [15 * k, 13.5 * k], [1 * k, 13.5 * k]], FOLDER_DARK);
  c.polygon([[1 * k, 6 * k], [15 * k, 6 * k], [15 * k, 13.5 * k], [1 * k, 13.5 * k]], FOLDER);
  if (up) {
    c.polygon([[8 * k, 6.5 * k], [11.5 * k, 9.5 * k], [9.2 * k, 9.5 * k], [9.2 * k, 12.5 * k], [6.8 * k, 12.5 * k], [6.8 * k, 9.5 * k], [4.5 * k, 9.5 * k]], GREEN);
  }
  return c;
}

function downloadButton() {
  const c = new Canvas(16, 16);
  c.ellipse(8, 8, 7.5, 7.5, BLUE);
  c.polygon([[8, 12.5], [12, 8], [9.3, 8], [9.3, 3.5], [6.7, 3.5], [6.7, 8], [4, 8]], [255, 255, 255]);
  return gif([c]);
}

function loader() {
  const frames = [];
  for (let f = 0; f < 8; f++) {
    const c = new Canvas(32, 32);
    for (let d = 0; d < 8; d++) {
      const angle = (2 * Math.PI * d) / 8;
      const shade = ((d - f + 8) % 8) / 8;
      const grey = Math.round(60 + 170 * shade);
      c.ellipse(16 + 11 * Math.cos(angle), 16 + 11 * Math.sin(angle), 3, 3, [grey, grey, grey]);
    }
    frames.push(c);
  }
  return gif(frames, 10);
}

function lock() {
  const c = new Canvas(48, 48);
  // The shackle: a thick arc of small discs, then the body over its feet.
  for (let i = 0; i <= 40; i++) {
    const t = (Math.PI * i) / 40;
    c.ellipse(24 + 8 * Math.cos(t), 22 - 9 * Math.sin(t), 2.2, 2.2, INK, 16);
  }
  c.rect(13, 22, 22, 20, FOLDER_DARK);
  c.rect(14.5, 23.5, 19, 17, FOLDER);
  c.ellipse(24, 30, 2.5, 2.5, INK);
  c.rect(23, 31, 2, 5, INK);
  return c;
}

// The logo's round mark, drawn in a square of size s with its top left at (x, y).
function mark(c, x, y, s) {
  const k = s / 48;
  c.ellipse(x + 24 * k, y + 24 * k, 20 * k, 20 * k, BLUE);
  c.polygon([[x + 16 * k, y + 14 * k], [x + 32 * k, y + 24 * k], [x + 16 * k, y + 34 * k]], [255, 255, 255]);
}

function logo() {
  const c = new Canvas(220, 48);
  mark(c, 0, 0, 48);
  text(c, 'fenwyk', 54, 12, INK, 5);
  return png(c);
}

// The browser's tab icon: the logo's mark, filling the square.
function favicon() {
  return ico([16, 32, 48].map((size) => {
    const c = new Canvas(size, size);
    mark(c, -size / 12, -size / 12, size * 7 / 6);
    return c;
  }));
}

function home() {
  const c = new Canvas(16, 16);
  c.polygon([[8, 1.5], [15, 8], [13, 8], [13, 14.5], [3, 14.5], [3, 8], [1, 8]], BLUE);
  c.rect(6.5, 9.5, 3, 5, [255, 255, 255]);
  return png(c);
}

function slideshow() {
  const c = new Canvas(16, 16);
  c.rect(1, 3, 14, 10, INK);
  c.rect(2, 4, 12, 8, [200, 225, 245]);
  c.polygon([[2, 12], [6, 7], [9, 10], [11, 8], [14, 12]], GREEN);
  return png(c);
}

function tab(active) {
  const c = new Canvas(110, 28);
  c.polygon([[0.5, 28], [4, 0.5], [106, 0.5], [109.5, 28]], active ? [255, 255, 255] : [214, 219, 224]);
  return png(c);
}

// The player's buttons: each a round button with its sign.
function playerButton(sign) {
  const c = new Canvas(24, 24);
  c.ellipse(12, 12, 11, 11, BLUE);
  const white = [255, 255, 255];
  if (sign === 'play') c.polygon([[9, 6.5], [17.5, 12], [9, 17.5]], white);
  if (sign === 'pause') { c.rect(7.5, 7, 3, 10, white); c.rect(13.5, 7, 3, 10, white); }
  if (sign === 'stop') c.rect(7.5, 7.5, 9, 9, white);
  if (sign === 'previous') { c.rect(6.5, 7, 2, 10, white); c.polygon([[17, 7], [17, 17], [9, 12]], white); }
  if (sign === 'next') { c.rect(15.5, 7, 2, 10, white); c.polygon([[7, 7], [7, 17], [15, 12]], white); }
  if (sign === 'min') { c.polygon([[6, 10], [9, 10], [13, 6.5], [13, 17.5], [9, 14], [6, 14]], white); }
  if (sign === 'max') {
    c.polygon([[5, 10], [8, 10], [12, 6.5], [12, 17.5], [8, 14], [5, 14]], white);
    c.rect(14, 9, 1.5, 6, white);
    c.rect(17, 7, 1.5, 10, white);
  }
  return png(c);
}

// ---- writing ------------------------------------------------------------------------------

const files = new Map();
for (const ext of ICON_EXTENSIONS) files.set(`fileicons/${ext}.png`, fileIcon(ext));
files.set('file.png', plainFile());
files.set('folderup.png', png(folderIcon(16, true)));
files.set('images/folder_16.png', png(folderIcon(16, false)));
for (const [suffix, size] of [['_64', 64], ['', 128], ['_256', 256]]) {
  files.set(`images/fyk_folder${suffix}.png`, png(folderIcon(size, false)));
  files.set(`images/fyk_folder_up${suffix}.png`, png(folderIcon(size, true)));
}
files.set('dl_button.gif', downloadButton());
files.set('small_loader.gif', loader());
files.set('force_auth.gif', gif([lock()]));
files.set('images/logo.png', logo());
files.set('favicon.ico', favicon());
files.set('images/home.png', home());
files.set('images/slideshow.png', slideshow());
files.set('images/tab.png', tab(false));
files.set('images/tab_active.png', tab(true));
for (const sign of ['play', 'pause', 'stop', 'previous', 'next', 'min', 'max']) files.set(`images/jp_${sign}.png`, playerButton(sign));

if (ICON_EXTENSIONS.length !== 66) throw new Error(`${ICON_EXTENSIONS.length} file icons, not 66`);
for (const [name, bytes] of files) {
  const path = join(out, name);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
}
