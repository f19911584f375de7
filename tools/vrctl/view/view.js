// The live view's page: one server-sent event stream from vrctl view
// (events?token=...), drawn at the browser's frame rate. No library, no
// request to any other host.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const PLOT_SECONDS = 10;
const TIMELINE_SECONDS = 60;
const EVENTS_LISTED = 50;

const $ = (id) => document.getElementById(id);
const state = {
  target: null,               // the newest sample's quaternion {w, x, y, z}
  shown: { w: 1, x: 0, y: 0, z: 0 },
  angles: null,               // the newest sample's yaw, pitch, roll
  history: [],                // {at, yaw, pitch, roll}, at: performance.now()
  events: [],                 // {at: Date.now() of arrival, code, name}
  link: null,
  viewLost: false,
  wasDown: false,
};

// --- quaternions -----------------------------------------------------------------

function normalize(q) {
  const n = Math.hypot(q.w, q.x, q.y, q.z) || 1;
  return { w: q.w / n, x: q.x / n, y: q.y / n, z: q.z / n };
}

// A step of the shown rotation towards the newest: smooth at any frame
// rate, and there within about a tenth of a second.
function slerp(a, b, t) {
  let dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  if (dot < 0) { b = { w: -b.w, x: -b.x, y: -b.y, z: -b.z }; dot = -dot; }
  if (dot > 0.9995) {
    return normalize({ w: a.w + (b.w - a.w) * t, x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t, z: a.z + (b.z - a.z) * t });
  }
  const theta = Math.acos(dot), s = Math.sin(theta);
  const ka = Math.sin((1 - t) * theta) / s, kb = Math.sin(t * theta) / s;
  return { w: a.w * ka + b.w * kb, x: a.x * ka + b.x * kb, y: a.y * ka + b.y * kb, z: a.z * ka + b.z * kb };
}

function rotate(q, v) {
  // v' = q v q*, expanded.
  const { w, x, y, z } = q;
  const ix = w * v[0] + y * v[2] - z * v[1];
  const iy = w * v[1] + z * v[0] - x * v[2];
  const iz = w * v[2] + x * v[1] - y * v[0];
  const iw = -x * v[0] - y * v[1] - z * v[2];
  return [ix * w + iw * -x + iy * -z - iz * -y,
          iy * w + iw * -y + iz * -x - ix * -z,
          iz * w + iw * -z + ix * -y - iy * -x];
}

// --- the headset ------------------------------------------------------------------

// The headset's axes: X right, Y up, the wearer looks along -Z. A visor
// box, its front face marked, and the three axes.
const BOX = { w: 0.9, h: 0.5, d: 0.45 };
const CORNERS = [];
for (const sx of [-1, 1]) for (const sy of [-1, 1]) for (const sz of [-1, 1]) CORNERS.push([sx * BOX.w, sy * BOX.h, sz * BOX.d]);
const FACES = [  // corner indices, outward normal
  { c: [0, 1, 3, 2], n: [-1, 0, 0] }, { c: [4, 6, 7, 5], n: [1, 0, 0] },
  { c: [0, 4, 5, 1], n: [0, -1, 0] }, { c: [2, 3, 7, 6], n: [0, 1, 0] },
  { c: [0, 2, 6, 4], n: [0, 0, -1], front: true }, { c: [1, 5, 7, 3], n: [0, 0, 1] },
];

function project(p, canvas) {
  // Seen from in front of the wearer, a little above: the camera sits on
  // -Z and looks along +Z, so the wearer's right is on our left.
  const tilt = 0.35, cos = Math.cos(tilt), sin = Math.sin(tilt);
  const y = p[1] * cos - p[2] * sin, z = p[1] * sin + p[2] * cos;
  const depth = z + 4;
  const f = canvas.height * 1.25;
  return [canvas.width / 2 - (f * p[0]) / depth, canvas.height / 2 - (f * y) / depth, depth];
}

function drawHead() {
  const canvas = $('head'), g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  const q = state.shown;
  const pts = CORNERS.map((c) => project(rotate(q, c), canvas));
  const faces = FACES.map((f) => {
    const n = rotate(q, f.n);
    return { f, depth: f.c.reduce((s, i) => s + pts[i][2], 0) / 4, light: 0.35 + 0.65 * Math.max(0, -n[2] * 0.8 + n[1] * 0.4) };
  }).sort((a, b) => b.depth - a.depth);
  for (const { f, light } of faces) {
    g.beginPath();
    f.c.forEach((i, k) => (k ? g.lineTo(pts[i][0], pts[i][1]) : g.moveTo(pts[i][0], pts[i][1])));
    g.closePath();
    const base = f.front ? [70, 110, 170] : [120, 128, 140];
    g.fillStyle = `rgb(${base.map((v) => Math.round(v * light)).join(',')})`;
    g.fill();
    g.strokeStyle = '#0b0d10';
    g.stroke();
  }
  const origin = project(rotate(q, [0, 0, 0]), canvas);
  for (const [axis, color, label] of [[[1.4, 0, 0], '#ff6b6b', 'x'], [[0, 1.1, 0], '#5fd38a', 'y'], [[0, 0, -1.3], '#5aa9ff', 'view']]) {
    const tip = project(rotate(q, axis), canvas);
    g.strokeStyle = color;
    g.lineWidth = 2;
    g.beginPath(); g.moveTo(origin[0], origin[1]); g.lineTo(tip[0], tip[1]); g.stroke();
    g.lineWidth = 1;
    g.fillStyle = color;
    g.font = '12px "DejaVu Sans", sans-serif';
    g.fillText(label, tip[0] + 4, tip[1] - 4);
  }
  if (!state.target) {
    g.fillStyle = '#8b93a0';
    g.fillText('waiting for the first sample…', 10, 20);
  }
}

// --- the plot and the time line --------------------------------------------------------

const COLORS = { yaw: '#ff6b6b', pitch: '#5fd38a', roll: '#5aa9ff' };

function drawPlot(now) {
  const canvas = $('plot'), g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height;
  g.clearRect(0, 0, w, h);
  g.strokeStyle = '#2a3039';
  for (const deg of [-90, 0, 90]) {
    const y = h / 2 - (deg / 180) * (h / 2);
    g.beginPath(); g.moveTo(0, y); g.lineTo(w, y); g.stroke();
  }
  while (state.history.length && now - state.history[0].at > PLOT_SECONDS * 1000) state.history.shift();
  for (const key of ['yaw', 'pitch', 'roll']) {
    g.strokeStyle = COLORS[key];
    g.beginPath();
    let last = null;
    for (const s of state.history) {
      const x = w - ((now - s.at) / (PLOT_SECONDS * 1000)) * w;
      const y = h / 2 - (s[key] / 180) * (h / 2);
      // A jump across ±180° is not drawn as a line through the plot.
      if (last === null || Math.abs(s[key] - last) > 180) g.moveTo(x, y); else g.lineTo(x, y);
      last = s[key];
    }
    g.stroke();
  }
}

function eventColor(code) {
  return code === 1 ? '#5fd38a' : code === 2 ? '#ff6b6b' : '#e0b04a';
}

function drawTimeline() {
  const canvas = $('timeline'), g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height, now = Date.now();
  g.clearRect(0, 0, w, h);
  g.strokeStyle = '#2a3039';
  g.beginPath(); g.moveTo(0, h / 2); g.lineTo(w, h / 2); g.stroke();
  g.font = '11px "DejaVu Sans", sans-serif';
  state.events.forEach((e, i) => {
    const age = now - e.at;
    if (age > TIMELINE_SECONDS * 1000) return;
    const x = w - (age / (TIMELINE_SECONDS * 1000)) * w;
    g.fillStyle = eventColor(e.code);
    g.beginPath(); g.arc(x, h / 2, 5, 0, 2 * Math.PI); g.fill();
    // Neighbours' labels alternate above and below the line.
    g.fillText(e.label, Math.min(x + 6, w - 70), i % 2 ? h / 2 + 18 : h / 2 - 10);
  });
}

function frame(now) {
  if (state.target) {
    state.shown = slerp(state.shown, state.target, 0.35);
  }
  drawHead();
  drawPlot(now);
  drawTimeline();
  requestAnimationFrame(frame);
}

// --- the panels --------------------------------------------------------------------

function degrees(v) {
  const r = Math.abs(v) < 0.005 ? 0 : v;
  return `${r.toFixed(2)}°`;
}

function duration(seconds) {
  const s = Math.floor(seconds), d = Math.floor(s / 86400), h = Math.floor((s / 3600) % 24), m = Math.floor((s / 60) % 60);
  return (d ? `${d} d ` : '') + (d || h ? `${h} h ` : '') + `${m} min ${s % 60} s`;
}

function onSample(s) {
  state.target = normalize({ w: s.w, x: s.x, y: s.y, z: s.z });
  state.angles = s;
  $('yaw').textContent = degrees(s.yaw);
  $('pitch').textContent = degrees(s.pitch);
  $('roll').textContent = degrees(s.roll);
  state.history.push({ at: performance.now(), yaw: s.yaw, pitch: s.pitch, roll: s.roll });
}

function onHelmet(e) {
  const label = e.name ? e.name : `event ${e.code}`;
  const at = typeof e.at === 'number' ? e.at : Date.now();
  state.events.push({ at, code: e.code, label });
  if (state.events.length > 200) state.events.shift();
  const item = document.createElement('li');
  item.className = 'event';
  item.dataset.code = String(e.code);
  const when = document.createElement('span');
  when.className = 'when';
  when.textContent = new Date(at).toLocaleTimeString();
  item.append(when, document.createTextNode(`${label} (${e.code})`));
  const list = $('events');
  list.prepend(item);
  while (list.children.length > EVENTS_LISTED) list.lastChild.remove();
}

function text(id, value) { $(id).textContent = value; }

function onStatus(s) {
  if (!s.found) {
    text('h-state', `not running: ${s.why}`);
    for (const id of ['h-uptime', 'h-clients', 'h-by-type', 'h-loop', 'h-queues', 'h-log', 'h-sensor', 'h-age']) text(id, '–');
    updateBanner();
    return;
  }
  const m = s.members;
  const get = (k) => (k in m ? m[k] : '?');
  const measured = (k, unit) => (get(k) === 'null' ? 'not measured yet' : `${get(k)}${unit}`);
  text('h-state', s.failed ? 'failed (the service manager restarts it)' : get('state'));
  text('h-version', get('version'));
  $('version').textContent = get('version');
  text('h-uptime', duration(Number(get('uptimeSeconds'))));
  text('h-clients', get('clients'));
  const byType = Object.keys(m).filter((k) => k.startsWith('clientsByType.'))
    .map((k) => `type ${k.slice('clientsByType.'.length)}: ${m[k]}`);
  text('h-by-type', byType.length ? byType.join(', ') : 'none');
  text('h-loop', `${measured('loopCyclesPerSecond', ' cycles/s')}, ${measured('loopCpuPercent', ' % of a processor')}`);
  text('h-queues', `pending ${get('pendingQueue')}, backup ${get('backupQueue')}, echo ${get('echoQueue')}, log ${get('logQueue')}`);
  text('h-log', `${get('logLinesSuppressed')} suppressed, ${get('logLinesDropped')} dropped` +
    (get('logWriterStopped') === 'true' ? ', writer stopped after a failure' : ''));
  text('h-sensor', get('sensorBound') !== 'true' ? 'library not loaded' : get('sensorStarted') === 'true' ? 'on' : 'off');
  text('h-age', `${Math.max(0, Math.floor(s.ageMs / 1000))} s ago`);
}

function updateBanner() {
  const banner = $('banner'), pill = $('link');
  let down = null;
  if (state.viewLost) down = 'The connection to vrctl view was lost (has it ended?). Retrying…';
  else if (state.link && !state.link.connected) {
    down = `The service cannot be reached on 127.0.0.1:${state.link.port} (${state.link.message}). Retrying every second…`;
  }
  if (down) {
    banner.textContent = down;
    banner.className = 'banner';
    banner.hidden = false;
    state.wasDown = true;
  } else if (state.wasDown) {
    banner.textContent = 'The service is reachable again.';
    banner.className = 'banner recovered';
    banner.hidden = false;
    state.wasDown = false;
    setTimeout(() => { if (!state.wasDown) banner.hidden = true; }, 4000);
  }
  const up = state.link && state.link.connected && !state.viewLost;
  pill.textContent = up ? `service on port ${state.link.port}: connected` : 'service: not reachable';
  pill.className = up ? 'pill' : 'pill down';
}

// --- the stream and the buttons ----------------------------------------------------------

function listen() {
  const source = new EventSource(`events?token=${encodeURIComponent(token)}`);
  const on = (type, handle) => source.addEventListener(type, (m) => handle(JSON.parse(m.data)));
  on('sample', onSample);
  on('helmet', onHelmet);
  on('status', onStatus);
  on('link', (l) => { state.link = l; updateBanner(); });
  source.addEventListener('open', () => { state.viewLost = false; updateBanner(); });
  source.addEventListener('error', () => { state.viewLost = true; updateBanner(); });
}

async function act(name) {
  const buttons = document.querySelectorAll('.buttons button');
  buttons.forEach((b) => { b.disabled = true; });
  try {
    const answer = await fetch(`action/${name}`, { method: 'POST', headers: { 'X-View-Token': token } });
    $('action-result').textContent = (await answer.text()).trim() || `${name}: ${answer.status}`;
  } catch (e) {
    $('action-result').textContent = `${name}: vrctl view did not answer`;
  } finally {
    buttons.forEach((b) => { b.disabled = false; });
  }
}

for (const name of ['reset-gyro', 'sensor-off', 'sensor-on']) $(name).addEventListener('click', () => act(name));
listen();
requestAnimationFrame(frame);
