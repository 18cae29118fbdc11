// Draws the share pages' images into a folder: node artwork.mjs <folder>.
// Standard library only: shapes are rasterised at four times the size and averaged down,
// PNGs are deflated with zlib, GIFs are written with a palette of their own.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { deflateSync } from 'node:zlib';

const out = process.argv[2];
if (!out) {
  console.error('usage: node artwork.mjs <folder>');
  process.exit(2);
}

const ICON_EXTENSIONS = ('ai aiff bz c chm conf cpp css csv deb divx doc file gif gz hlp htm html iso jpeg jpg js mov mp3 ' +
  'mpg odc odf odg odi odp ods odt ogg pdf pgp php pl png ppt ps py ram rar rb rm rpm rtf sql swf sxc sxd sxi sxw tar tex ' +
  'tgz txt vcf wav wma wmv xls xml xpi xvid zip').split(' ');

// ---- drawing ---------------------------------------------------------------------------

const SS = 4;

class Canvas {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.w = width * SS;
    this.h = height * SS;
    this.px = new Float32Array(this.w * this.h * 4);
  }
  // Colours are [r, g, b, a] with a from 0 to 1.
  plot(x, y, c) {
    if (x < 0 || y < 0 || x >= this.w || y >= this.h) return;
    const i = (y * this.w + x) * 4;
    const a = c[3] ?? 1;
    const keep = 1 - a;
    this.px[i] = c[0] * a + this.px[i] * keep;
    this.px[i + 1] = c[1] * a + this.px[i + 1] * keep;
    this.px[i + 2] = c[2] * a + this.px[i + 2] * keep;
    this.px[i + 3] = a + this.px[i + 3] * keep;
  }
  // A polygon of points in image pixels, filled by the even-odd rule.
  polygon(points, c) {
    const pts = points.map(([x, y]) => [x * SS, y * SS]);
    const ys = pts.map((p) => p[1]);
    const top = Math.max(0, Math.floor(Math.min(...ys)));
    const bottom = Math.min(this.h - 1, Math.ceil(Math.max(...ys)));
    for (let y = top; y <= bottom; y++) {
      const cy = y + 0.5;
      const xs = [];
      for (let i = 0; i < pts.length; i++) {
        const [x1, y1] = pts[i];
        const [x2, y2] = pts[(i + 1) % pts.length];
        if ((y1 <= cy && y2 > cy) || (y2 <= cy && y1 > cy)) xs.push(x1 + ((cy - y1) / (y2 - y1)) * (x2 - x1));
      }
      xs.sort((a, b) => a - b);
      for (let k = 0; k + 1 < xs.length; k += 2)
        for (let x = Math.max(0, Math.ceil(xs[k] - 0.5)); x < Math.min(this.w, Math.ceil(xs[k + 1] - 0.5)); x++) this.plot(x, y, c);
    }
  }
  rect(x, y, w, h, c) {
    this.polygon([[x, y], [x + w, y], [x + w, y + h], [x, y + h]], c);
  }
  ellipse(cx, cy, rx, ry, c, steps = 48) {
    const pts = [];
    for (let i = 0; i < steps; i++) pts.push([cx + rx * Math.cos((2 * Math.PI * i) / steps), cy + ry * Math.sin((2 * Math.PI * i) / steps)]);
    this.polygon(pts, c);
  }
  // One pixel of the small letters, in image pixels.
  dot(x, y, c) {
    this.rect(x, y, 1, 1, c);
  }
  // The averaged image as 8-bit RGBA.
  rgba() {
    const data = Buffer.alloc(this.width * this.height * 4);
    for (let y = 0; y < this.height; y++)
      for (let x = 0; x < this.width; x++) {
        let r = 0, g = 0, b = 0, a = 0;
        for (let sy = 0; sy < SS; sy++)
          for (let sx = 0; sx < SS; sx++) {
            const i = ((y * SS + sy) * this.w + x * SS + sx) * 4;
            r += this.px[i]; g += this.px[i + 1]; b += this.px[i + 2]; a += this.px[i + 3];
          }
        const o = (y * this.width + x) * 4;
        // Colour channels were stored premultiplied.
        data[o] = a ? Math.round(r / a) : 0;
        data[o + 1] = a ? Math.round(g / a) : 0;
        data[o + 2] = a ? Math.round(b / a) : 0;
        data[o + 3] = Math.round((a / (SS * SS)) * 255);
      }
    return data;
  }
}

// ---- PNG ----------------------------------------------------------------------------------

const CRC_TABLE = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png(canvas) {
  const rgba = canvas.rgba();
  const rows = [];
  for (let y = 0; y < canvas.height; y++) rows.push(Buffer.from([0]), rgba.subarray(y * canvas.width * 4, (y + 1) * canvas.width * 4));
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(canvas.width, 0);
  ihdr.writeUInt32BE(canvas.height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- GIF ----------------------------------------------------------------------------------

// Frames of one size; each pixel is the nearest colour of a palette of at most 128 entries, a
// pixel under half opacity is transparent (index 0).
function gif(frames, delayCs = 0) {
  const { width, height } = frames[0];
  const images = frames.map((f) => f.rgba());
  const palette = [[0, 0, 0]];
  const indexOf = new Map();
  const indexed = images.map((rgba) => {
    const idx = new Uint8Array(width * height);
    for (let p = 0; p < width * height; p++) {
      if (rgba[p * 4 + 3] < 128) continue;
      // Colours rounded to 5 bits a channel keep the palette small.
      const key = ((rgba[p * 4] >> 3) << 10) | ((rgba[p * 4 + 1] >> 3) << 5) | (rgba[p * 4 + 2] >> 3);
      let i = indexOf.get(key);
      if (i === undefined) {
        if (palette.length < 128) {
          i = palette.length;
          palette.push([(key >> 10) << 3, ((key >> 5) & 31) << 3, (key & 31) << 3]);
        } else {
          let best = 1, bestD = Infinity;
          for (let j = 1; j < palette.length; j++) {
            const d = (palette[j][0] - rgba[p * 4]) ** 2 + (palette[j][1] - rgba[p * 4 + 1]) ** 2 + (palette[j][2] - rgba[p * 4 + 2]) ** 2;
            if (d < bestD) { bestD = d; best = j; }
          }
          i = best;
        }
        indexOf.set(key, i);
      }
      idx[p] = i;
    }
    return idx;
  });
  const bytes = [];
  const push = (...b) => bytes.push(...b);
  const word = (n) => push(n & 0xff, (n >> 8) & 0xff);
  push(...Buffer.from('GIF89a'));
  word(width); word(height);
  push(0xf6, 0, 0); // global table of 128 colours
  for (let i = 0; i < 128; i++) push(...(palette[i] ?? [0, 0, 0]));
  if (frames.length > 1) push(0x21, 0xff, 0x0b, ...Buffer.from('NETSCAPE2.0'), 3, 1, 0, 0, 0);
  for (const idx of indexed) {
    push(0x21, 0xf9, 4, 0x09, delayCs & 0xff, delayCs >> 8, 0, 0); // restore to background, transparent index 0
    push(0x2c); word(0); word(0); word(width); word(height); push(0);
    push(7); // minimum code size
    // Codes of 8 bits only: a clear code before the table would grow past 254 entries.
    const codes = [];
    let sinceClear = 0;
    codes.push(128);
    for (const v of idx) {
      if (sinceClear === 125) { codes.push(128); sinceClear = 0; }
      codes.push(v);
      sinceClear++;
    }
    codes.push(129);
    const data = [];
    let acc = 0, bits = 0;
    for (const c of codes) {
      acc |= c << bits;
      bits += 8;
      while (bits >= 8) { data.push(acc & 0xff); acc >>= 8; bits -= 8; }
    }
    if (bits) data.push(acc & 0xff);
    for (let i = 0; i < data.length; i += 255) {
      const block = data.slice(i, i + 255);
      push(block.length, ...block);
    }
    push(0);
  }
  push(0x3b);
  return Buffer.from(bytes);
}

// ---- letters ------------------------------------------------------------------------------

// Three by five pixels, rows from the top, bits from the left.
const GLYPHS = {
  a: [2, 5, 7, 5, 5], b: [6, 5, 6, 5, 6], c: [3, 4, 4, 4, 3], d: [6, 5, 5, 5, 6], e: [7, 4, 6, 4, 7], f: [7, 4, 6, 4, 4],
  g: [3, 4, 5, 5, 3], h: [5, 5, 7, 5, 5], i: [7, 2, 2, 2, 7], j: [1, 1, 1, 5, 2], k: [5, 5, 6, 5, 5], l: [4, 4, 4, 4, 7],
  m: [5, 7, 7, 5, 5], n: [6, 5, 5, 5, 5], o: [2, 5, 5, 5, 2], p: [6, 5, 6, 4, 4], q: [2, 5, 5, 6, 3], r: [6, 5, 6, 5, 5],
  s: [3, 4, 2, 1, 6], t: [7, 2, 2, 2, 2], u: [5, 5, 5, 5, 7], v: [5, 5, 5, 5, 2], w: [5, 5, 7, 7, 5], x: [5, 5, 2, 5, 5],
  y: [5, 5, 2, 2, 2], z: [7, 1, 2, 4, 7], 0: [7, 5, 5, 5, 7], 1: [2, 6, 2, 2, 7], 2: [6, 1, 2, 4, 7], 3: [6, 1, 2, 1, 6],
  4: [5, 5, 7, 1, 1], 5: [7, 4, 6, 1, 6], 6: [3, 4, 7, 5, 7], 7: [7, 1, 2, 2, 2], 8: [7, 5, 7, 5, 7], 9: [7, 5, 7, 1, 6],
  ' ': [0, 0, 0, 0, 0], '-': [0, 0, 7, 0, 0], '.': [0, 0, 0, 0, 2],
};

// Writes text at (x, y) with letters scale pixels big; returns the width written.
function text(canvas, str, x, y, colour, scale = 1) {
  let at = x;
  for (const ch of str.toLowerCase()) {
    const g = GLYPHS[ch] ?? GLYPHS[' '];
    for (let row = 0; row < 5; row++)
      for (let col = 0; col < 3; col++) if (g[row] & (4 >> col)) canvas.rect(at + col * scale, y + row * scale, scale, scale, colour);
    at += 4 * scale;
  }
  return at - x - scale;
}

const textWidth = (str, scale = 1) => str.length * 4 * scale - scale;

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

function logo() {
  const c = new Canvas(220, 48);
  c.ellipse(24, 24, 20, 20, BLUE);
  c.polygon([[16, 14], [32, 24], [16, 34]], [255, 255, 255]);
  text(c, 'fenwyk', 54, 12, INK, 5);
  return png(c);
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
