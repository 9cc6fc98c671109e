'use strict';
// The web view's pages: every text from the installation goes in as text
// (textContent), never as markup.

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function fmt(v) { return v === null || v === undefined ? '–' : Number(v).toFixed(1); }

function clock(iso) {
  if (!iso) return '–';
  const m = /T(\d\d:\d\d:\d\d)/.exec(iso);
  return m ? m[1] : iso;
}

async function getJson(url) {
  const r = await fetch(url, { credentials: 'same-origin', cache: 'no-store' });
  if (!r.ok) throw new Error(url + ': ' + r.status);
  return r.json();
}

function localDate(d) {
  const p = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
}

let source = null;
function stream(handlers) {
  const state = document.getElementById('stream-state');
  source = new EventSource('/api/events');
  source.onopen = () => { if (state) { state.textContent = 'live'; state.className = 'stream live'; } };
  source.onerror = () => { if (state) { state.textContent = 'reconnecting…'; state.className = 'stream lost'; } };
  for (const [name, fn] of Object.entries(handlers))
    source.addEventListener(name, (e) => { try { fn(JSON.parse(e.data)); } catch (err) { console.error(err); } });
}

async function alarmBadge() {
  try {
    const list = await getJson('/api/alarms');
    const open = list.filter((a) => !a.acknowledged).length;
    const b = document.getElementById('alarm-count');
    if (b) { b.textContent = String(open); b.hidden = open === 0; }
  } catch (e) { /* the badge waits for the next try */ }
}

// Overview: a tile per sampler.
const tiles = new Map();
function tileFor(s) {
  let t = tiles.get(s.address);
  if (!t) {
    // A tile the server rendered into the page.
    const a = document.querySelector('a.tile[data-address="' + s.address + '"]');
    if (a && a.children.length === 4) {
      const meta = a.children[3];
      t = { a, name: a.children[0], location: a.children[1], level: a.children[2], time: meta.children[0], today: meta.children[1], data: {} };
      tiles.set(s.address, t);
      return t;
    }
  }
  if (!t) {
    const a = el('a', 'tile');
    a.href = '/sampler/' + s.address;
    a.dataset.address = s.address;
    const name = el('div', 'name');
    const location = el('div', 'location');
    const level = el('div', 'level');
    const meta = el('div', 'meta');
    const time = el('span');
    const today = el('span');
    meta.append(time, today);
    a.append(name, location, level, meta);
    document.getElementById('tiles').append(a);
    t = { a, name, location, level, time, today, data: {} };
    tiles.set(s.address, t);
  }
  return t;
}
function showTile(s) {
  const t = tileFor(s);
  Object.assign(t.data, s);
  const d = t.data;
  t.name.textContent = d.name || d.address;
  t.location.textContent = d.location || '';
  t.level.textContent = fmt(d.laeq);
  t.level.append(el('small', null, 'dB(A)'));
  t.time.textContent = d.time ? 'at ' + clock(d.time) : 'no value yet';
  t.today.textContent = 'today ' + fmt(d.today_laeq);
  t.a.className = 'tile ' + (d.colour || 'grey') + (d.state === 'quiet' ? ' quiet' : '');
  t.a.title = (d.name || d.address) + (d.location ? ' – ' + d.location : '') +
    (d.alarm_high ? '; thresholds ' + d.alarm_low + ' / ' + d.alarm_high + ' dB' : '; no thresholds');
}
async function overview() {
  const list = await getJson('/api/samplers');
  document.getElementById('empty').hidden = list.length > 0;
  list.forEach(showTile);
  stream({
    level: (e) => { if (tiles.has(e.address)) showTile({ address: e.address, laeq: e.laeq, lcpeak: e.lcpeak, time: e.time, state: 'live', colour: e.colour || tiles.get(e.address).data.colour }); },
    device: (s) => showTile(s),
    alarm: () => alarmBadge(),
  });
  // The day's averages move slowly: once a minute.
  setInterval(async () => { try { (await getJson('/api/samplers')).forEach(showTile); } catch (e) {} }, 60000);
}

// One sampler: today's curve and its day report.
async function sampler() {
  const address = location.pathname.split('/').pop();
  const dateInput = document.getElementById('date');
  const params = new URLSearchParams(location.search);
  const today = localDate(new Date());
  dateInput.value = params.get('date') || today;
  dateInput.max = today;
  const list = await getJson('/api/samplers');
  const s = list.find((x) => x.address === address);
  if (s) {
    document.getElementById('title').textContent = s.name || s.address;
    document.title = 'Kelvora – ' + (s.name || s.address);
    document.getElementById('subtitle').textContent = [s.location, s.type, s.address].filter(Boolean).join(' · ');
    show(s);
  }
  function show(v) {
    if (v.laeq !== undefined) document.getElementById('now-laeq').textContent = fmt(v.laeq);
    if (v.lcpeak !== undefined) document.getElementById('now-lcpeak').textContent = fmt(v.lcpeak);
    if (v.time !== undefined) document.getElementById('now-time').textContent = clock(v.time);
    if (v.today_laeq !== undefined) document.getElementById('day-laeq').textContent = fmt(v.today_laeq);
  }
  const chart = document.getElementById('chart');
  function loadDay() {
    chart.src = '/api/samplers/' + address + '/chart.svg?date=' + dateInput.value + '&t=' + Date.now();
    report();
  }
  async function report() {
    const box = document.getElementById('indicators');
    const dl = document.getElementById('indicator-list');
    try {
      const r = await getJson('/api/samplers/' + address + '/report?date=' + dateInput.value);
      dl.replaceChildren();
      // In the report's own order: the day's figures, then the hours.
      const first = ['Coverage %', 'LAeq 24h', 'Lday', 'Levening', 'Lnight', 'Lden', 'LAmax 1s', 'LCpeak max',
        'LA10', 'LA50', 'LA90', 'Time above low s', 'Time above high s', 'Alarm episodes'];
      const keys = first.filter((k) => k in r).concat(Object.keys(r).filter((k) => !first.includes(k)).sort());
      for (const k of keys) {
        const v = r[k];
        if (k === 'Device' || k === 'Long address' || k === 'Date') continue;
        const row = el('div');
        row.append(el('dt', null, k), el('dd', null, v === null || v === '' ? '–' : v));
        dl.append(row);
      }
      box.hidden = false;
    } catch (e) { box.hidden = true; }
  }
  dateInput.addEventListener('change', loadDay);
  loadDay();
  stream({ level: (e) => { if (e.address === address) show(e); } });
  // Today's curve grows: a fresh picture every minute.
  setInterval(() => { if (dateInput.value === localDate(new Date())) loadDay(); }, 60000);
}

// Alarms: active and unacknowledged episodes.
async function alarmsPage() {
  async function load() {
    const list = await getJson('/api/alarms');
    const box = document.getElementById('alarms');
    box.replaceChildren();
    document.getElementById('no-alarms').hidden = list.length > 0;
    for (const a of list) {
      const card = el('article', 'alarm' + (a.active ? '' : ' over') + (a.acknowledged ? ' acknowledged' : ''));
      card.append(el('div', 'what', (a.device || a.address) + (a.location ? ' – ' + a.location : '')));
      const state = el('div', 'state', (a.active ? 'active' : 'over') + (a.acknowledged ? ', acknowledged' : ', not acknowledged'));
      card.append(state);
      const facts = el('div', 'facts');
      facts.append(el('span', null, 'since ' + (a.start || '–').replace('T', ' ').slice(0, 19)),
        el('span', null, 'highest ' + fmt(a.highest) + ' dB'),
        el('span', null, 'now ' + fmt(a.current) + ' dB'),
        el('span', null, 'threshold ' + (a.threshold ?? '–') + ' dB'));
      if (a.mail) facts.append(el('span', null, 'mail: ' + a.mail));
      if (a.acknowledged_by) facts.append(el('span', null, 'acknowledged by ' + a.acknowledged_by + (a.comment ? ': ' + a.comment : '')));
      card.append(facts);
      box.append(card);
    }
  }
  await load();
  stream({ alarm: () => { load(); alarmBadge(); } });
}

// Reports: the last days, each as PDF and CSV.
function reportsPage() {
  const ul = document.getElementById('days');
  const d = new Date();
  for (let i = 0; i < 14; ++i) {
    const day = new Date(d.getFullYear(), d.getMonth(), d.getDate() - i);
    const text = localDate(day);
    const li = el('li');
    li.append(el('span', null, day.toLocaleDateString(undefined, { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' }) + (i === 0 ? ' (so far)' : '')));
    const links = el('span');
    const pdf = el('a', null, 'PDF'); pdf.href = '/api/reports/' + text + '.pdf';
    const csv = el('a', null, 'CSV'); csv.href = '/api/reports/' + text + '.csv';
    links.append(pdf, csv);
    li.append(links);
    ul.append(li);
  }
}

document.addEventListener('DOMContentLoaded', () => {
  const page = document.body.dataset.page;
  alarmBadge();
  const run = { overview, sampler, alarms: alarmsPage, reports: reportsPage }[page];
  if (run) Promise.resolve(run()).catch((e) => console.error(e));
});
