// Drives the window host from inside the page: every check is reported to
// the test through the bridge ("report"), and "page_done" hands control back.
'use strict';

const ipc = window.__RAVELO_IPC__;
const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The host's JSON objects keep their keys sorted, so compare key order-blind.
const canon = (v) => Array.isArray(v) ? v.map(canon)
  : v !== null && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])])) : v;
const same = (a, b) => JSON.stringify(canon(a)) === JSON.stringify(canon(b));

function report(name, ok, detail) {
  return ipc.invoke('report', { name, ok: Boolean(ok), detail: detail === undefined ? '' : String(detail) });
}

// By the clock: a hidden page's timers are throttled to about one a second.
async function waitFor(condition, ms = 3000) {
  const end = Date.now() + ms;
  while (!condition() && Date.now() < end) await sleep(20);
  return condition();
}

async function expectError(name, cmd, args, text) {
  const result = await settle(ipc.invoke(cmd, args));
  await report(name, result.error === text, JSON.stringify(result));
}

// As the page's own client library does it, except that unlisten keeps the
// handler registered: only the host can then stop the event.
async function listen(event, handler) {
  const id = ipc.register(handler);
  const eventId = await ipc.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id });
  return { id, eventId };
}
async function unlisten(event, subscription) {
  await ipc.invoke('plugin:event|unlisten', { event, eventId: subscription.eventId });
}

// Text that breaks naive quoting in JSON, JavaScript or HTML.
const tricky = {
  text: 'quote " apostrophe \' backslash \\ </script><script>window.__pwned = 1</script> \u2028\u2029 \u00fc \u2713 ${x}',
  list: [1, null, true, -0.5, { nested: 'ok' }],
};

async function commandsAndAccess() {
  const echoed = await settle(ipc.invoke('echo', tricky));
  await report('a command answer arrives', same(echoed.value, tricky), JSON.stringify(echoed));
  const none = await settle(ipc.invoke('echo'));
  await report('missing arguments arrive as {}', same(none.value, {}), JSON.stringify(none));
  await expectError('a command error text arrives', 'fail', {}, 'the fixture refuses');
  await expectError('an unknown command is an error', 'no_such_command', {}, 'command no_such_command not found');
  await expectError('plugin:window|close is refused', 'plugin:window|close', { label: 'main' },
    'plugin:window|close not allowed on window main');
  await expectError('an operation outside every grant is refused', 'plugin:webview|create_webview_window', {},
    'plugin:webview|create_webview_window not allowed on window main');
  await expectError('a granted operation the host lacks says so', 'plugin:path|join', { paths: ['a', 'b'] },
    'plugin:path|join is not implemented by this host');
}

async function events() {
  const seenA = [];
  const seenB = [];
  const seenOther = [];
  const a = await listen('ping', (m) => seenA.push(m));
  const b = await listen('ping', (m) => seenB.push(m));
  await listen('other', (m) => seenOther.push(m));
  await ipc.invoke('emit', { event: 'ping', payload: tricky });
  await waitFor(() => seenA.length > 0 && seenB.length > 0);
  await sleep(200);
  await report('an emitted event reaches its listener',
    seenA.length === 1 && seenA[0].event === 'ping' && seenA[0].id === a.eventId && same(seenA[0].payload, tricky) &&
      window.__pwned === undefined,
    JSON.stringify(seenA));
  await report('one dispatch per live subscription', seenB.length === 1 && seenB[0].id === b.eventId &&
    a.eventId !== b.eventId && seenOther.length === 0, JSON.stringify([seenB, seenOther]));

  await unlisten('ping', a);
  await ipc.invoke('emit', { event: 'ping', payload: 2 });
  await waitFor(() => seenB.length === 2);
  await sleep(300);
  await report('after unlisten the event no longer arrives', seenA.length === 1 && seenB.length === 2,
    JSON.stringify([seenA.length, seenB.length]));

  const page = await listen('page-event', (m) => seenOther.push(m));
  await ipc.invoke('plugin:event|emit', { event: 'page-event', payload: { from: 'page' } });
  await waitFor(() => seenOther.length === 1);
  await report('plugin:event|emit reaches listeners', seenOther.length === 1 && seenOther[0].id === page.eventId &&
    same(seenOther[0].payload, { from: 'page' }), JSON.stringify(seenOther));
}

async function files() {
  const root = await fetch('/');
  const index = await fetch('/index.html');
  const rootText = await root.text();
  const indexText = await index.text();
  await report('"/" and "/index.html" give the entry page',
    root.ok && index.ok && rootText === indexText && indexText.includes('window-host-fixture'),
    root.status + ' ' + index.status);
  await report('the entry page is decoded as UTF-8', document.title === 'Pr\u00fcfung \u2713', document.title);
  const svg = await fetch('/unreferenced.svg');
  const svgText = await svg.text();
  await report('an unreferenced file is served with its type',
    svg.ok && svg.headers.get('content-type').startsWith('image/svg+xml') && svgText.includes('<svg'),
    svg.headers.get('content-type'));
  const data = await fetch('/nested/deeper/data.json').then((r) => r.json());
  await report('a nested file is served', same(data, { name: 'deeper', list: [1, 2, 3] }), JSON.stringify(data));
  const blob = new Uint8Array(await fetch('/nested/blob.bin').then((r) => r.arrayBuffer()));
  await report('binary bytes arrive unchanged', blob.length === 1024 && blob.every((byte, i) => byte === i % 256),
    blob.length);
  const missing = await fetch('/no/such/file.js');
  await report('an unknown path is a 404', missing.status === 404, missing.status);
  const sheet = getComputedStyle(document.getElementById('root')).width;
  await report('the stylesheet applies', sheet === '10px', sheet);
  await report('the page runs in a secure context',
    window.isSecureContext && /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-/.test(crypto.randomUUID()),
    window.isSecureContext);
}

async function windows() {
  await report('the window starts hidden', (await ipc.invoke('plugin:window|is_visible', { label: 'main' })) === false);
  await ipc.invoke('show_window');
  await report('show_window shows it', (await ipc.invoke('native_visible')) === true);
  const hidden = await settle(ipc.invoke('plugin:window|hide', { label: 'main' }));
  await report('plugin:window|hide hides the window',
    same(hidden, { value: null }) && (await ipc.invoke('native_visible')) === false, JSON.stringify(hidden));
  const queried = await Promise.all(['title', 'inner_size', 'is_resizable'].map(
    (operation) => ipc.invoke('plugin:window|' + operation, { label: 'main' })));
  await report('window queries answer what the window is',
    same(queried, ['Ravelo Settings', { width: 850 * devicePixelRatio, height: 600 * devicePixelRatio }, false]),
    JSON.stringify(queried));
  await expectError('an unknown window label is an error', 'plugin:window|hide', { label: 'main2' },
    'window main2 not found');

  const before = location.href;
  location.href = 'foreign://test/page.html';
  await sleep(400);
  window.location.assign('ravelo://other/index.html');
  await sleep(400);
  await report('navigation to another origin is refused', location.href === before, location.href);

  await ipc.invoke('allow_popups');  // so that only the host can stop window.open
  const opened = window.open('/index.html', '_blank');
  await sleep(300);
  await report('a new window is refused', opened === null && (await ipc.invoke('toplevel_count')) === 1,
    String(opened));
}

window.addEventListener('DOMContentLoaded', async () => {
  if (!ipc) return;
  const scenario = await ipc.invoke('scenario');
  try {
    if (scenario === 'page') {
      await commandsAndAccess();
      await events();
      await files();
      await windows();
    }
  } catch (e) {
    await report('page script', false, e && e.stack ? e.stack : e);
  }
  await ipc.invoke('page_done');
});
