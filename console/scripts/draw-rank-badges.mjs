#!/usr/bin/env node
// Draws the five provider level badges (200 × 200 RGBA PNG, transparent outside the emblem):
// a winged shield with a trophy in the tier's colours; the diamond tier adds blue crystals.
// Every pixel averages a 4 × 4 grid of samples, so edges come out smooth without any library.
//
//   node console/scripts/draw-rank-badges.mjs [OUT_DIR]
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const SIZE = 200;
const GRID = 4;

const tiers = {
  bronze: { light: [240, 186, 132], main: [184, 115, 63], dark: [104, 58, 26] },
  silver: { light: [238, 242, 246], main: [164, 174, 186], dark: [86, 95, 106] },
  gold: { light: [255, 236, 140], main: [226, 172, 42], dark: [132, 94, 12] },
  platinum: { light: [214, 248, 250], main: [86, 190, 202], dark: [30, 104, 116] },
  diamond: { light: [214, 226, 255], main: [98, 124, 246], dark: [38, 46, 150], crystals: true },
};

// ---- shapes: each answers whether a point lies inside ----
const ellipse = (cx, cy, rx, ry, degrees) => {
  const a = (degrees * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  return (x, y) => {
    const dx = x - cx;
    const dy = y - cy;
    const u = (dx * cos + dy * sin) / rx;
    const v = (-dx * sin + dy * cos) / ry;
    return u * u + v * v <= 1;
  };
};

const polygon = (points) => (x, y) => {
  let inside = false;
  for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
    const [xi, yi] = points[i];
    const [xj, yj] = points[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
};

const rect = (x0, y0, x1, y1) => (x, y) => x >= x0 && x <= x1 && y >= y0 && y <= y1;
const ring = (cx, cy, outer, inner) => (x, y) => {
  const d = Math.hypot(x - cx, y - cy);
  return d <= outer && d >= inner;
};
const union =
  (...shapes) =>
  (x, y) =>
    shapes.some((inside) => inside(x, y));
const minus = (shape, hole) => (x, y) => shape(x, y) && !hole(x, y);

// The shield's outline: a flat top with a raised centre, straight flanks, a pointed bottom.
function shieldPoints(inset) {
  const points = [];
  const top = 46 + inset;
  const left = 56 + inset;
  const right = 144 - inset;
  points.push([100, 38 + inset * 1.2], [right, top + 6], [right, 104]);
  for (let t = 0; t <= 1; t += 0.05) {
    // Quadratic curve from the right flank down to the point.
    const x = (1 - t) * (1 - t) * right + 2 * (1 - t) * t * right + t * t * 100;
    const y = (1 - t) * (1 - t) * 104 + 2 * (1 - t) * t * 150 + t * t * (172 - inset * 1.6);
    points.push([x, y]);
  }
  for (let t = 0; t <= 1; t += 0.05) {
    const x = (1 - t) * (1 - t) * 100 + 2 * (1 - t) * t * left + t * t * left;
    const y = (1 - t) * (1 - t) * (172 - inset * 1.6) + 2 * (1 - t) * t * 150 + t * t * 104;
    points.push([x, y]);
  }
  points.push([left, top + 6]);
  return points;
}

function wing(side) {
  const feathers = [];
  for (let i = 0; i < 5; i++) {
    const cx = 100 + side * (48 + i * 6);
    const cy = 70 + i * 15;
    feathers.push(ellipse(cx, cy, 32 - i * 3, 8.5, side * (-28 + i * 13)));
  }
  return feathers;
}

const trophyCup = (x, y) => {
  if (y < 68 || y > 108) return false;
  const t = (y - 68) / 40;
  return Math.abs(x - 100) <= 24 - t * t * 16;
};
const trophy = union(
  trophyCup,
  minus(ring(78, 80, 11, 6), rect(84, 0, 200, 200)),
  minus(ring(122, 80, 11, 6), rect(0, 0, 116, 200)),
  rect(96, 106, 104, 122),
  polygon([
    [86, 122],
    [114, 122],
    [118, 132],
    [82, 132],
  ]),
);
const trophyShine = ellipse(91, 80, 4, 9, 12);
const star = (() => {
  const points = [];
  for (let i = 0; i < 10; i++) {
    const r = i % 2 === 0 ? 8 : 3.4;
    const a = -Math.PI / 2 + (i * Math.PI) / 5;
    points.push([100 + r * Math.cos(a), 86 + r * Math.sin(a)]);
  }
  return polygon(points);
})();

const crystal = (cx, cy, w, h) =>
  polygon([
    [cx, cy - h],
    [cx + w, cy - h * 0.2],
    [cx, cy + h],
    [cx - w, cy - h * 0.2],
  ]);
const crystals = [
  crystal(100, 22, 10, 16),
  crystal(34, 142, 8, 13),
  crystal(166, 142, 8, 13),
  crystal(100, 186, 7, 10),
];

// ---- paint ----
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * Math.min(1, Math.max(0, t)));

function layers(tier) {
  const { light, main, dark } = tier;
  const wingShapes = [...wing(-1), ...wing(1)];
  const outline = 3.2;
  const list = [];
  for (const feather of wingShapes) {
    // Each feather gets a dark rim by drawing a fatter copy below it.
    list.push({ inside: grow(feather, outline), paint: () => dark });
  }
  for (const feather of wingShapes)
    list.push({ inside: feather, paint: (x, y) => mix(light, main, (y - 60) / 90) });
  list.push({ inside: polygon(shieldPoints(0)), paint: () => dark });
  list.push({ inside: polygon(shieldPoints(5)), paint: (x, y) => mix(main, dark, (y - 40) / 160) });
  list.push({ inside: polygon(shieldPoints(11)), paint: (x, y) => mix(light, main, (y - 50) / 110) });
  list.push({ inside: grow(trophy, 2.4), paint: () => dark });
  list.push({ inside: trophy, paint: (x, y) => mix([255, 255, 255], light, (y - 66) / 70) });
  list.push({ inside: trophyShine, paint: () => [255, 255, 255] });
  list.push({ inside: star, paint: () => main });
  if (tier.crystals) {
    for (const c of crystals) {
      list.push({ inside: grow(c, 2), paint: () => [24, 52, 140] });
      list.push({ inside: c, paint: (x, y) => mix([200, 236, 255], [40, 140, 255], (y % 40) / 40) });
    }
  }
  return list;
}

// A shape widened by `by` pixels, tested on eight neighbours.
function grow(shape, by) {
  const offsets = [];
  for (let i = 0; i < 8; i++)
    offsets.push([by * Math.cos((i * Math.PI) / 4), by * Math.sin((i * Math.PI) / 4)]);
  return (x, y) => shape(x, y) || offsets.some(([dx, dy]) => shape(x + dx, y + dy));
}

function render(tier) {
  const pixels = Buffer.alloc(SIZE * SIZE * 4);
  const list = layers(tier);
  for (let py = 0; py < SIZE; py++) {
    for (let px = 0; px < SIZE; px++) {
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      for (let sy = 0; sy < GRID; sy++) {
        for (let sx = 0; sx < GRID; sx++) {
          const x = px + (sx + 0.5) / GRID;
          const y = py + (sy + 0.5) / GRID;
          let colour = null;
          for (const layer of list) if (layer.inside(x, y)) colour = layer.paint(x, y);
          if (colour) {
            r += colour[0];
            g += colour[1];
            b += colour[2];
            a += 1;
          }
        }
      }
      const at = (py * SIZE + px) * 4;
      if (a > 0) {
        pixels[at] = Math.round(r / a);
        pixels[at + 1] = Math.round(g / a);
        pixels[at + 2] = Math.round(b / a);
        pixels[at + 3] = Math.round((255 * a) / (GRID * GRID));
      }
    }
  }
  return pixels;
}

// ---- PNG ----
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}
function png(pixels) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIZE, 0);
  header.writeUInt32BE(SIZE, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(SIZE * (SIZE * 4 + 1));
  for (let y = 0; y < SIZE; y++) pixels.copy(rows, y * (SIZE * 4 + 1) + 1, y * SIZE * 4, (y + 1) * SIZE * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const outDir = path.resolve(
  process.argv[2] ?? path.join(import.meta.dirname, '../public/assets/images/service-provider-ranks'),
);
fs.mkdirSync(outDir, { recursive: true });
for (const [name, tier] of Object.entries(tiers)) {
  const file = path.join(outDir, `${name}.png`);
  fs.writeFileSync(file, png(render(tier)));
  console.log(file);
}
