// Shows the base tiles and the climbs the batch wrote into this folder. The folder holds
// montavio-index.json (written by "montavio-cli web"), the tiles in Tiles/zoom/x/y.png and the
// climb web data files (NAME-BinaryList.src, NAME-KOO_Heights.dat, NAME-names.txt).
'use strict';

const viewer = { tilesLoaded: 0, tileErrors: 0, climbs: [], errors: [] };
window.montavioViewer = viewer;
// Script errors are kept on the page, where a headless browser (and a test) can read them.
function noteError(text) {
  viewer.errors.push(text);
  document.body.dataset.errors = viewer.errors.join(' | ');
}
window.addEventListener('error', e => noteError(String(e.message)));
window.addEventListener('unhandledrejection', e => noteError(String(e.reason)));

function setStatus(text) {
  document.getElementById('status').textContent = text;
  document.body.dataset.tilesLoaded = viewer.tilesLoaded;
  document.body.dataset.tileErrors = viewer.tileErrors;
  document.body.dataset.climbs = viewer.climbs.length;
}

// Colour ramp of the climb layer: green over yellow, red and magenta to blue.
function climbColour(x) {
  if (x < 0) return 'rgb(0,0,0)';
  if (x > 1) return 'rgb(0,0,255)';
  const c = v => Math.max(0, Math.min(255, Math.round(v)));
  if (x < 0.25) return `rgb(${c(1020 * x)},255,0)`;
  if (x < 0.5) return `rgb(255,${c(1020 * (0.5 - x))},0)`;
  if (x < 0.75) return `rgb(255,0,${c(1020 * (x - 0.5))})`;
  return `rgb(${c(1020 * (1 - x))},0,255)`;
}

async function fetchBytes(url) {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`${url}: ${r.status}`);
  return new DataView(await r.arrayBuffer());
}

// One project's three files: figures per climb, path and profile per climb, names.
async function loadClimbs(base) {
  const [list, heights, namesResponse] = await Promise.all([
    fetchBytes(`${base}-BinaryList.src`), fetchBytes(`${base}-KOO_Heights.dat`), fetch(`${base}-names.txt`)]);
  const names = (await namesResponse.text()).split('\n');
  const count = list.byteLength >= 4 ? list.getInt32(0, true) : 0;
  const climbs = [];
  for (let i = 0; i < count && 4 + (i + 1) * 18 <= list.byteLength; ++i) {
    const o = 4 + i * 18;
    const lengthM = list.getInt16(o, true);
    const top = list.getInt16(o + 2, true) / 10;
    const bottom = list.getInt16(o + 4, true) / 10;
    const descent = list.getInt16(o + 6, true) / 10;
    const ascent = top - bottom + descent;
    const climb = {
      name: names[i] || '(no name)', lengthKm: lengthM / 1000, ascent, top, bottom,
      points: lengthM > 0 ? ascent * ascent / lengthM : 0,
      mid: [list.getFloat32(o + 14, true), list.getFloat32(o + 10, true)], path: []
    };
    if (heights.byteLength >= 4 + (i + 1) * 8) {
      let p = heights.getInt32(4 + i * 8, true);
      const n = p + 4 <= heights.byteLength ? heights.getInt32(p, true) : 0;
      p += 4;
      for (let k = 0; k < n && p + 8 <= heights.byteLength; ++k, p += 8)
        climb.path.push([heights.getFloat32(p, true), heights.getFloat32(p + 4, true)]);
    }
    climbs.push(climb);
  }
  return climbs;
}

async function start() {
  const index = await (await fetch('montavio-index.json')).json();
  const map = L.map('map');
  const tiles = L.tileLayer(`${index.tiles}/{z}/{x}/{y}.png`, {
    minZoom: index.minZoom, maxZoom: index.maxZoom, maxNativeZoom: index.maxZoom,
    attribution: 'Map data &copy; OpenStreetMap contributors (ODbL); heights: SRTM'
  });
  tiles.on('tileload', () => { ++viewer.tilesLoaded; setStatus(statusText()); });
  tiles.on('tileerror', () => { ++viewer.tileErrors; setStatus(statusText()); });
  tiles.addTo(map);
  const [s, w, n, e] = index.bounds;
  map.fitBounds([[s, w], [n, e]]);

  const sets = await Promise.all(index.climbs.map(base => loadClimbs(base).catch(err => {
    noteError(String(err));
    return [];
  })));
  // The batch analyses a region with several way-type windows: a climb found by more than one
  // run is listed once.
  const seen = new Set();
  viewer.climbs = sets.flat().filter(c => {
    const key = `${c.mid[0].toFixed(5)},${c.mid[1].toFixed(5)},${c.lengthKm}`;
    return seen.has(key) ? false : (seen.add(key), true);
  }).sort((a, b) => b.points - a.points);
  const list = document.getElementById('climbs');
  for (const c of viewer.climbs) {
    const colour = climbColour((Math.sqrt(c.points) - 2.23) / 7.61);
    const line = c.path.length > 1 ? L.polyline(c.path, { color: colour, weight: 4 }).addTo(map) : null;
    if (line) line.bindTooltip(c.name);
    const item = document.createElement('li');
    item.textContent = c.name;
    const figures = document.createElement('span');
    figures.className = 'figures';
    figures.textContent = `${c.points.toFixed(1)} P, ${c.lengthKm.toFixed(2)} km, ${Math.round(c.ascent)} m up to ${Math.round(c.top)} m`;
    item.appendChild(figures);
    item.addEventListener('click', () => line ? map.fitBounds(line.getBounds()) : map.setView(c.mid, 13));
    list.appendChild(item);
  }
  setStatus(statusText());
}

function statusText() {
  return `${viewer.climbs.length} climbs, ${viewer.tilesLoaded} tiles shown` +
         (viewer.tileErrors ? `, ${viewer.tileErrors} missing` : '');
}

start().catch(err => {
  noteError(String(err));
  setStatus(`Cannot show this folder: ${err.message}`);
});
