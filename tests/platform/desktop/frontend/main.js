// Test front end: runs the scenario named by the URL fragment and reports each outcome to the
// native side through the "report" command.
const api = window.__TINKLET__;
const { invoke } = api.core;
const { listen, emit } = api.event;

async function outcome(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error };
  }
}
const report = (key, value) => invoke('report', { key, value });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

function once(name) {
  let resolve;
  const received = new Promise((r) => { resolve = r; });
  return listen(name, (event) => resolve(event.payload)).then((stop) => ({ received, stop }));
}

const scenarios = {
  async channel() {
    await report('echo', await outcome(invoke('echo', { value: 42, text: 'grüße' })));
    await report('fail', await outcome(invoke('fail', {})));
    await report('missing', await outcome(invoke('missing')));
    await report('refused', await outcome(invoke('plugin:window|show')));
    await report('unprovided', await outcome(invoke('plugin:menu|new')));
    await report('autostart', await outcome(api.autostart.isEnabled()));
    await report('name', await outcome(invoke('plugin:app|name')));
    await report('size', await outcome(invoke('plugin:window|inner_size')));
    await report('bytes', await outcome(invoke('bytes', new Uint8Array([1, 2, 255]))));
    await report('unanswered', await outcome(invoke('drop')));
    await report('order', await Promise.all([1, 2, 3, 4, 5].map((i) => invoke('seq', { i }))));
    await invoke('done');
  },

  async events() {
    const ping = await once('ping');
    await invoke('emit_ping');
    await report('ping', await ping.received);
    const pong = await once('pong');
    await emit('pong', { from: 'page' });
    await report('pong', await pong.received);
    const direct = await once('direct');
    await api.event.emitTo('main', 'direct', { to: 'main' });
    await report('direct', await direct.received);

    // After unlisten nothing more arrives: the native side sends "ping" and then "sentinel".
    let pings = 0;
    const stop = await listen('ping', () => { pings += 1; });
    stop();
    await pause(0);
    const sentinel = await once('sentinel');
    await invoke('emit_ping');
    await sentinel.received;
    await report('pings-after-unlisten', pings);
    await invoke('done');
  },

  async policy() {
    const missing = new Promise((resolve) => {
      const probe = document.createElement('script');
      probe.src = '/no-such-file.js';
      probe.onerror = () => resolve(true);
      probe.onload = () => resolve(false);
      document.head.append(probe);
    });
    await report('missing-file', await missing);
    await report('policy', {
      inline: window.inlineRan === true,
      early: window.earlyRan === true,
      module: true,
      violations: window.violations,
    });
    await invoke('done');
  },

  async navigate() {
    window.open('https://example.com/');
    location.href = 'https://example.com/';
    // A navigation that were allowed would replace this page before the timer fires.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await report('navigate', { href: location.href });
    await invoke('done');
  },

  async window() {
    await listen('shown', async () => {
      await nextFrame();
      await nextFrame();
      await invoke('painted');
    });
    await invoke('ready');
  },

  // In a window other than "main": every call is refused. The outcomes go to the page of
  // "main" through the storage that both pages share, tagged with the token "main" handed out.
  async foreign() {
    let token = null;
    for (let i = 0; i < 600 && !(token = localStorage.getItem('go')); i++) await pause(50);
    const outcomes = {
      own: await outcome(invoke('echo', { value: 1 })),
      framework: await outcome(invoke('plugin:event|listen', { event: 'ping', handler: 1 })),
    };
    localStorage.setItem('foreign', JSON.stringify({ token, outcomes }));
  },

  async watch() {
    const token = String(Math.random());
    localStorage.removeItem('foreign');
    localStorage.setItem('go', token);
    let found = null;
    for (let i = 0; i < 600; i++) {
      const answer = JSON.parse(localStorage.getItem('foreign'));
      if (answer && answer.token === token) {
        found = answer.outcomes;
        break;
      }
      await pause(50);
    }
    localStorage.removeItem('go');
    await report('foreign', found);
    await invoke('done');
  },

  // Made when the window is shown: greets, then waits for a slow answer (which the first page
  // never sees: it is released meanwhile).
  async demand() {
    await invoke('hello');
    await report('slow', await outcome(invoke('slow')));
  },

  async loaded() {
    if (document.readyState !== 'complete') {
      await new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
    }
    await invoke('loaded');
  },
};

const scenario = scenarios[location.hash.slice(1)];
if (scenario) {
  scenario().catch((error) => invoke('report', { key: 'script-error', value: String(error) }));
}
