// The page of `ambrell serve`: every change goes to the server, which checks it with the scene
// loader, renders the frame through the effect and sends the picture back.
'use strict';

const $ = (id) => document.getElementById(id);
const state = {
  scene: null, generation: 0, frame: 0, layer: '', pictureUrl: null, frameRequest: null,
  edits: Promise.resolve(), unanswered: 0,  // the chain of edits, and how many are not answered yet
};

function status(text) { $('status').textContent = text; }
function showError(text) { $('error').textContent = text || ''; }

// A typed value as the loader will see it: a number when it reads as one, else the text itself,
// so that the loader's own message says what is wrong with it.
function typedValue(text) {
  const t = text.trim();
  return t !== '' && Number.isFinite(Number(t)) ? Number(t) : t;
}

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') e.className = v; else if (k in e) e[k] = v; else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}

async function fetchJson(url, options) {
  const r = await fetch(url, options);
  return r.json();
}

// ---- the picture ---------------------------------------------------------------------------

async function requestFrame() {
  if (state.frameRequest) state.frameRequest.abort();
  const request = new AbortController();
  state.frameRequest = request;
  try {
    await fetchFrame(request);
  } finally {
    if (state.frameRequest === request) state.frameRequest = null;
  }
}

async function fetchFrame(request) {
  const generation = state.generation, frame = state.frame, layer = state.layer;
  const started = performance.now();
  status('rendering…');
  let r;
  try {
    r = await fetch(`/api/frame?generation=${generation}&frame=${frame}&layer=${encodeURIComponent(layer)}`,
                    { signal: request.signal });
  } catch (e) {
    if (e.name !== 'AbortError') status('the server does not answer');
    return;
  }
  if (r.status === 409) return;  // a newer change is on its way
  const messages = JSON.parse(r.headers.get('X-Ambrell-Messages') || '[]');
  $('messages').textContent = messages.join('\n');
  if (!r.ok) {
    const d = await r.json();
    showError(d.error);
    status('');
    return;
  }
  const blob = await r.blob();
  if (state.frameRequest !== request) return;
  if (state.pictureUrl) URL.revokeObjectURL(state.pictureUrl);
  state.pictureUrl = URL.createObjectURL(blob);
  const img = $('picture');
  img.onload = () => {
    // Shown at the composition's scale: a half-resolution frame at twice its pixels' size.
    img.style.width = `${img.naturalWidth * state.scene.composition.downsample}px`;
    img.dataset.generation = generation;
    img.dataset.frame = frame;
    img.dataset.layer = layer;
    img.dataset.ready = 'yes';
  };
  img.dataset.ready = 'no';
  img.src = state.pictureUrl;
  const a = $('download');
  a.href = state.pictureUrl;
  a.download = `${state.scene.composition.name || 'frame'}-${layer || 'comp'}-${frame}.png`.replace(/[^\w.-]+/g, '_');
  status(`frame ${frame} in ${Math.round(performance.now() - started)} ms`);
}

// ---- edits ---------------------------------------------------------------------------------

// Edits go to the server one after another, in the order they were made; a slider that moves
// faster than the server answers sends only its newest value.
const pending = new Map();
function edit(key, change) {
  const first = !pending.has(key);
  pending.set(key, change);
  if (!first) return;
  ++state.unanswered;
  state.edits = state.edits.then(async () => {
    const e = pending.get(key);
    pending.delete(key);
    const d = await fetchJson('/api/edit', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ edit: e, layer: state.layer }),
    });
    if (d.error) {
      showError(d.error);
      fillValues(true);  // back to the values the scene holds
      return;
    }
    showError('');
    state.scene = d;
    state.generation = d.generation;
    fillValues(false);
    requestFrame();
  }).catch((e) => showError(String(e))).finally(() => { --state.unanswered; });
}

// ---- controls ------------------------------------------------------------------------------

const fillers = [];  // each puts the scene's value back into its control

function numberRow(label, value, range, step, send, disabled) {
  const text = el('input', { type: 'text', value: String(value ?? ''), disabled: !!disabled });
  text.classList.add('value');
  const row = el('div', { class: 'row' }, el('label', { title: label, textContent: label }));
  let slider = null;
  if (range) {
    slider = el('input', { type: 'range', min: range[0], max: range[1], step: step, value: value, disabled: !!disabled });
    slider.addEventListener('input', () => { text.value = slider.value; send(Number(slider.value)); });
    row.append(slider);
  } else {
    row.classList.add('wide');
  }
  text.addEventListener('change', () => { if (slider) slider.value = text.value; send(typedValue(text.value)); });
  row.append(text);
  return { row, set(v, force) {
    if (force || document.activeElement !== text) text.value = String(v);
    if (slider && (force || document.activeElement !== slider)) slider.value = v;
  } };
}

function paramControl(control, p) {
  const send = (v) => edit(`p${p.index}`, { layer: control.layer, effect: control.effect, param: p.name, value: v });
  const label = p.name + (p.expression ? ' (expression)' : '');
  let row, set;
  if (p.type === 'slider') {
    const step = Math.pow(10, -(p.precision || 0));
    ({ row, set } = numberRow(label, p.value, p.slider, step, send));
    // Enabled and disabled by the effect itself, as the host's controls are.
    const inputs = row.querySelectorAll('input');
    const enable = (q) => inputs.forEach((i) => { i.disabled = !!q.disabled; });
    enable(p);
    const setValue = set;
    set = (v, force, q) => { setValue(v, force); enable(q); };
  } else if (p.type === 'angle') {
    ({ row, set } = numberRow(label + ' °', p.value, [-360, 360], 0.1, send));
  } else if (p.type === 'popup') {
    const select = el('select', {}, ...p.choices.map((c, i) => el('option', { value: i + 1, textContent: c })));
    select.value = p.value;
    select.addEventListener('change', () => send(Number(select.value)));
    row = el('div', { class: 'row wide' }, el('label', { textContent: label }), select);
    set = (v) => { select.value = v; };
  } else {
    const box = el('input', { type: 'checkbox', checked: !!p.value });
    box.addEventListener('change', () => send(box.checked));
    row = el('div', { class: 'row wide' }, el('label', { textContent: label }), box);
    set = (v) => { box.checked = !!v; };
  }
  row.dataset.name = p.name;
  row.dataset.index = p.index;
  fillers.push((scene, force) => {
    for (const g of scene.control.groups) for (const q of g.params) if (q.index === p.index) set(q.value, force, q);
  });
  return row;
}

function hex(rgb) {
  return '#' + rgb.map((c) => Math.round(Math.min(Math.max(c, 0), 1) * 255).toString(16).padStart(2, '0')).join('');
}

function lightControl(light, position) {
  const box = el('div', { class: 'light' }, el('h3', { textContent: `${light.name} (${light.type})` }));
  box.dataset.name = light.name;
  const send = (field) => (v) => edit(`l${light.index}.${field}`, { layer: light.index, light: field, value: v });
  const keyed = light.keyed || {};
  const fields = [];
  const note = (f) => (keyed[f] ? ' (animated)' : '');
  const plain = (v) => (typeof v === 'object' && v !== null && !Array.isArray(v) ? '' : v);
  const intensity = numberRow('Intensity' + note('intensity'), plain(light.intensity ?? 100), [0, 400], 1,
                              send('intensity'), keyed.intensity);
  box.append(intensity.row);
  fields.push(['intensity', intensity.set]);
  if (light.type !== 'ambient') {
    // Position: three fields, sent together.
    const inputs = [0, 1, 2].map((i) => el('input', { type: 'text', disabled: !!keyed.position }));
    const setPos = (v, force) => inputs.forEach((inp, i) => {
      if (Array.isArray(v) && (force || document.activeElement !== inp)) inp.value = String(v[i] ?? 0);
    });
    inputs.forEach((inp) => inp.addEventListener('change', () => send('position')(inputs.map((x) => typedValue(x.value)))));
    setPos(light.position, true);
    box.append(el('div', { class: 'row wide' }, el('label', { textContent: 'Position' + note('position') }),
                  el('div', { class: 'xyz' }, ...inputs)));
    fields.push(['position', setPos]);
  }
  {
    const colour = el('input', { type: 'color', value: hex(Array.isArray(light.color) ? light.color : [1, 1, 1]),
                                 disabled: !!keyed.color });
    colour.addEventListener('input', () => {
      const v = colour.value;
      send('color')([1, 3, 5].map((i) => parseInt(v.substr(i, 2), 16) / 255));
    });
    box.append(el('div', { class: 'row wide' }, el('label', { textContent: 'Color' + note('color') }), colour));
    fields.push(['color', (v) => { if (Array.isArray(v)) colour.value = hex(v); }]);
  }
  if (light.type === 'spot') {
    const angle = numberRow('Cone Angle' + note('cone_angle'), plain(light.cone_angle ?? 90), [0, 180], 0.1,
                            send('cone_angle'), keyed.cone_angle);
    const feather = numberRow('Cone Feather' + note('cone_feather'), plain(light.cone_feather ?? 50), [0, 100], 0.1,
                              send('cone_feather'), keyed.cone_feather);
    box.append(angle.row, feather.row);
    fields.push(['cone_angle', angle.set], ['cone_feather', feather.set]);
  }
  fillers.push((scene, force) => {
    const l = scene.lights[position];
    for (const [f, set] of fields) if (l[f] !== undefined && !(l.keyed || {})[f]) set(l[f], force);
  });
  return box;
}

function build() {
  const scene = state.scene;
  fillers.length = 0;
  $('comp-name').textContent = `${scene.composition.name} · ${scene.composition.width} × ${scene.composition.height}` +
                               (scene.composition.downsample > 1 ? ' at half resolution' : '');
  const time = $('time');
  time.max = scene.composition.last_frame;
  time.value = state.frame;

  const layer = $('layer');
  layer.replaceChildren(el('option', { value: '', textContent: 'Composition view' }),
    ...scene.layers.filter((l) => l.effect && !l.null).map((l) => el('option', { value: l.name, textContent: `Layer: ${l.name}` })));
  layer.value = state.layer;

  const params = $('params');
  params.replaceChildren();
  const control = scene.control;
  const depths = $('corner-depths');
  if (!control) {
    $('control-title').textContent = 'No layer carries Ambrell';
    depths.disabled = true;
  } else {
    $('control-title').textContent = control.master ? `Ambrell on “${control.layer_name}” (master control)`
                                                    : `Ambrell on “${control.layer_name}”`;
    for (const g of control.groups) {
      const rows = g.params.filter((p) => p.index !== 1).map((p) => paramControl(control, p));
      if (rows.length === 0) continue;
      if (g.name === '') {
        params.append(...rows);
      } else {
        const summary = el('summary', { textContent: g.name });
        if (g.hidden) summary.append(el('span', { class: 'note', textContent: ' · hidden in Effect Controls' }));
        // Closed at first: the effect hides both of its groups in the host (the helper links
        // them to the layer's own material and transform, and the render does not read them).
        params.append(el('details', {}, summary, ...rows));
      }
    }
    const box = control.groups.flatMap((g) => g.params).find((p) => p.index === 1);
    depths.disabled = !box;
    depths.onchange = () => edit('p1', { layer: control.layer, effect: control.effect, param: box.name, value: depths.checked });
    fillers.push((s) => {
      const q = s.control.groups.flatMap((g) => g.params).find((p) => p.index === 1);
      if (q) depths.checked = !!q.value;
    });
  }
  $('lights').replaceChildren(...scene.lights.map((l, i) => lightControl(l, i)));
  fillValues(true);
  timeLabel();
}

function fillValues(force) {
  for (const f of fillers) f(state.scene, force);
}

function timeLabel() {
  const c = state.scene.composition;
  $('time-label').textContent = `frame ${state.frame} / ${c.last_frame} · ${(state.frame / c.frame_rate).toFixed(3)} s`;
}

function goTo(frame) {
  const last = state.scene.composition.last_frame;
  state.frame = Math.min(Math.max(frame, 0), last);
  $('time').value = state.frame;
  timeLabel();
  requestFrame();
}

async function loadScene() {
  const d = await fetchJson(`/api/scene?layer=${encodeURIComponent(state.layer)}`);
  state.scene = d;
  state.generation = d.generation;
  build();
  requestFrame();
}

$('time').addEventListener('input', () => goTo(Number($('time').value)));
$('prev').addEventListener('click', () => goTo(state.frame - 1));
$('next').addEventListener('click', () => goTo(state.frame + 1));
$('layer').addEventListener('change', () => { state.layer = $('layer').value; loadScene(); });
$('save').addEventListener('click', async () => {
  await state.edits;
  const d = await fetchJson('/api/save', { method: 'POST' });
  if (d.error) showError(d.error); else status(`saved ${d.saved}`);
});
document.addEventListener('keydown', (e) => {
  if (e.target.tagName === 'INPUT' || e.target.tagName === 'SELECT') return;
  if (e.key === 'ArrowLeft') goTo(state.frame - 1);
  if (e.key === 'ArrowRight') goTo(state.frame + 1);
});
// For tests and scripts: true once every change has been answered and its picture is shown.
window.ambrellSettled = () => state.unanswered === 0 && state.frameRequest === null && $('picture').dataset.ready === 'yes' &&
  $('picture').dataset.generation === String(state.generation);
loadScene();
