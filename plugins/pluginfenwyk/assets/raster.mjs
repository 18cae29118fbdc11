// Drawing for the share pages' images and the tests' pictures, standard library only: shapes
// are rasterised at four times the size and averaged down, PNGs are deflated with zlib, GIFs
// get a palette of their own.
import { deflateSync } from 'node:zlib';

// ---- drawing ---------------------------------------------------------------------------

const SS = 4;

export class Canvas {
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

export function png(canvas) {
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

// ---- ICO ----------------------------------------------------------------------------------

// An icon file of canvases of up to 256 pixels, each image stored as a PNG, as browsers read it.
export function ico(canvases) {
  const head = Buffer.alloc(6);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2); // an icon, not a cursor
  head.writeUInt16LE(canvases.length, 4);
  const images = canvases.map(png);
  const entries = [];
  let offset = 6 + 16 * canvases.length;
  canvases.forEach((canvas, i) => {
    if (canvas.width > 256 || canvas.height > 256) throw new Error('an icon image is at most 256 pixels');
    const entry = Buffer.alloc(16);
    entry[0] = canvas.width % 256; // 0 stands for 256
    entry[1] = canvas.height % 256;
    entry.writeUInt16LE(1, 4); // colour planes
    entry.writeUInt16LE(32, 6); // bits per pixel
    entry.writeUInt32LE(images[i].length, 8);
    entry.writeUInt32LE(offset, 12);
    offset += images[i].length;
    entries.push(entry);
  });
  return Buffer.concat([head, ...entries, ...images]);
}

// ---- GIF ----------------------------------------------------------------------------------

// Frames of one size; each pixel is the nearest colour of a palette of at most 128 entries, a
// pixel under half opacity is transparent (index 0).
export function gif(frames, delayCs = 0) {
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
export function text(canvas, str, x, y, colour, scale = 1) {
  let at = x;
  for (const ch of str.toLowerCase()) {
    const g = GLYPHS[ch] ?? GLYPHS[' '];
    for (let row = 0; row < 5; row++)
      for (let col = 0; col < 3; col++) if (g[row] & (4 >> col)) canvas.rect(at + col * scale, y + row * scale, scale, scale, colour);
    at += 4 * scale;
  }
  return at - x - scale;
}

export const textWidth = (str, scale = 1) => str.length * 4 * scale - scale;
