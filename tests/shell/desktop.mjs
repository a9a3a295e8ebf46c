// Drives the real desktop program under Xvfb through WebKitWebDriver: starts
// a private X server and the driver, launches the program through a wrapper
// that records its exit code, and runs scripts in its page.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, writeFileSync, chmodSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The size of each suite's X screen.
const SCREEN = { width: 1600, height: 1000 };

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

async function waitFor(what, test, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export class Desktop {
  // program: the calvora executable; args: extra arguments (files to open)
  // acceptEula: accept the end-user agreement first (the window then reloads
  // into the viewer), so suites about other things see the viewer itself.
  // onLaunch(driverPid, env): called as the driver is asked to start the program
  // (which it starts through a wrapper script, its child).
  // windowManager: run openbox on the display before the program starts.
  // twoMonitors: Xorg's dummy driver in place of Xvfb, with two monitors side
  // by side that GDK sees (Xvfb offers it only one).
  // sessionBus: false runs the program with no session bus to reach.
  // stderrFile: the program's standard error goes to this file.
  static async start(program, options = {}) {
    const d = new Desktop();
    try {
      await d.#start(program, options);
      return d;
    } catch (e) {
      // What was started (X, the bus, the driver) would otherwise keep the
      // suite's process alive until the runner's timeout.
      await d.stop();
      throw e;
    }
  }

  async #start(program, { args = [], dataHome, env = {}, acceptEula = true, onLaunch, windowManager = false, twoMonitors = false, sessionBus = true, stderrFile }) {
    const d = this;
    d.program = program;
    d.dir = mkdtempSync(join(tmpdir(), 'clv-desktop-'));
    d.dataHome = dataHome || join(d.dir, 'data');
    d.exitFile = join(d.dir, 'exit-code');
    await (twoMonitors ? d.#startTwoMonitors() : d.#startX());
    if (sessionBus) await d.#startBus();
    if (windowManager) await d.#startWindowManager();
    d.driverPort = await freePort();
    const wrapper = join(d.dir, 'calvora-wrapper');
    writeFileSync(
      wrapper,
      `#!/bin/sh\n"${program}" "$@"${stderrFile ? ` 2>>"${stderrFile}"` : ''}\necho $? > "${d.exitFile}"\n`,
    );
    chmodSync(wrapper, 0o755);
    d.env = {
      ...process.env,
      DISPLAY: d.display,
      XDG_DATA_HOME: d.dataHome,
      DBUS_SESSION_BUS_ADDRESS: d.busAddress,
      ...(sessionBus ? {} : { XDG_RUNTIME_DIR: d.dir }),
      ...env,
    };
    // No bus at all, not even one the runner itself was given.
    if (!sessionBus) delete d.env.DBUS_SESSION_BUS_ADDRESS;
    d.driver = spawn('WebKitWebDriver', [`--port=${d.driverPort}`, '--host=127.0.0.1'], {
      env: d.env,
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    await waitFor('the driver', async () => {
      try {
        return (await fetch(`http://127.0.0.1:${d.driverPort}/status`)).ok;
      } catch {
        return false;
      }
    });
    // The driver starts the program for the new session.
    onLaunch?.(d.driver.pid, d.env);
    d.launchedAt = Date.now();
    const res = await d.#post('/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation', ...args] },
        },
      },
    });
    d.session = res.value.sessionId;
    await d.#post(`/session/${d.session}/timeouts`, { script: 300000 });
    if (acceptEula) await d.acceptEula();
  }

  async acceptEula() {
    const gated = await this.run(async () => {
      if (localStorage.getItem('clv.eula') === '1.2') return false;
      localStorage.setItem('clv.eula', '1.2');
      return true;
    });
    if (!gated) return;
    await this.reload();
    await waitFor('the viewer after the agreement', async () => {
      try {
        return await this.run(async () => document.readyState === 'complete' && !document.querySelector('.eula-card'));
      } catch {
        return false;  // the page is between documents
      }
    }, 60000);
  }

  // Xvfb picks a free display itself and tells its number on descriptor 3, so
  // suites running side by side never share one.
  async #startX() {
    this.xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let told = '';
    this.xvfb.stdio[3].on('data', (chunk) => (told += chunk));
    await waitFor('Xvfb', () => /\d+\n/.test(told), 10000);
    this.display = `:${told.trim()}`;
  }

  // Xorg with two dummy monitors of 1920 x 1080, the second right of the first.
  async #startTwoMonitors() {
    const config = new URL('./xorg-two-monitors.conf', import.meta.url).pathname;
    this.xvfb = spawn('Xorg', ['-displayfd', '3', '-config', config, '-noreset', '-nolisten', 'tcp', '-novtswitch', '-sharevts', '-logfile', join(this.dir, 'xorg.log')], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let told = '';
    this.xvfb.stdio[3].on('data', (chunk) => (told += chunk));
    await waitFor('Xorg', () => /\d+\n/.test(told), 30000);
    this.display = `:${told.trim()}`;
    const xrandr = (...a) => {
      const r = spawnSync('xrandr', a, { env: { ...process.env, DISPLAY: this.display }, encoding: 'utf8' });
      if (r.status !== 0) throw new Error(`xrandr ${a.join(' ')}: ${r.stderr}`);
      return r.stdout;
    };
    xrandr('--fb', '3840x1080');
    xrandr('--addmode', 'DUMMY1', '1920x1080');
    xrandr('--output', 'DUMMY1', '--mode', '1920x1080', '--right-of', 'DUMMY0');
    await waitFor('two monitors', () => /^Monitors: 2$/m.test(xrandr('--listmonitors')), 10000);
  }

  // A session bus of its own, so the single-instance name of one suite's
  // program never meets another suite's.
  async #startBus() {
    this.bus = spawn('dbus-daemon', ['--config-file=/usr/share/dbus-1/session.conf', '--nofork', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    let told = '';
    this.bus.stdout.on('data', (chunk) => (told += chunk));
    await waitFor('the session bus', () => told.includes('\n'), 10000);
    this.busAddress = told.trim();
  }

  // openbox manages the display's windows once it names itself on the root
  // window. Among many suites starting at once it now and then fails to open
  // the display that Xvfb has just said is ready; it is started again then.
  async #startWindowManager() {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.#startOpenbox();
      } catch (e) {
        if (attempt === 3 || !/open (the )?display/i.test(e.message)) throw e;
      }
    }
  }

  async #startOpenbox() {
    const env = { ...process.env, DISPLAY: this.display, DBUS_SESSION_BUS_ADDRESS: this.busAddress };
    this.windowManager = spawn('openbox', ['--sm-disable'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    // What it says (on either output) tells why, when it exits at start.
    let said = '';
    const closed = new Promise((resolve) => this.windowManager.on('close', resolve));
    for (const out of [this.windowManager.stdout, this.windowManager.stderr]) out.on('data', (chunk) => (said += chunk));
    // openbox takes 1-2 s to name itself here, and many times that while
    // other suites' programs start beside it; one that exited never will.
    await waitFor('the window manager', async () => {
      if (this.windowManager.exitCode !== null) {
        await closed;
        throw new Error(`openbox exited with ${this.windowManager.exitCode}: ${said.trim()}`);
      }
      return /window id # 0x/.test(spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, encoding: 'utf8' }).stdout ?? '');
    }, 60000);
  }

  // Starts the program once more, as a user would from a shell, and waits for it.
  launch(args, { cwd, timeout = 20000 } = {}) {
    const started = Date.now();
    const r = spawnSync(this.program, args, { env: this.env, cwd, timeout, encoding: 'utf8' });
    return { status: r.status, ms: Date.now() - started, stderr: r.stderr };
  }

  async #post(path, body, signal) {
    const r = await fetch(`http://127.0.0.1:${this.driverPort}${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      signal,
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${path}: ${JSON.stringify(json.value)}`);
    return json;
  }

  // Runs `fn` (an async function's source, given `args`) in the page and returns its result.
  async run(fn, ...args) {
    return this.#execute(fn, args);
  }

  // The same, failing when no answer has come within `ms` (a program whose
  // main loop has stalled answers nothing).
  async runWithin(ms, fn, ...args) {
    try {
      return await this.#execute(fn, args, AbortSignal.timeout(ms));
    } catch (e) {
      if (e.name === 'TimeoutError') throw new Error(`the program did not answer within ${ms} ms`);
      throw e;
    }
  }

  async #execute(fn, args, signal) {
    const script = `const done = arguments[arguments.length - 1];
      (${fn})(...Array.from(arguments).slice(0, -1)).then((v) => done({ ok: v }), (e) => done({ error: String(e && e.message || e) }));`;
    const r = await this.#post(`/session/${this.session}/execute/async`, { script, args }, signal);
    if (r.value && 'error' in r.value) throw new Error(r.value.error);
    return r.value.ok;
  }

  // Loads `url` in the window (a browser's; the program keeps to its own pages).
  async navigate(url) {
    await this.#post(`/session/${this.session}/url`, { url });
  }

  // Runs `fn` in the page's child frame number `index`, as run() does in the page.
  async runInFrame(index, fn, ...args) {
    await this.#post(`/session/${this.session}/frame`, { id: index });
    try {
      return await this.run(fn, ...args);
    } finally {
      await this.#post(`/session/${this.session}/frame/parent`, {});
    }
  }

  // The text of the native dialog the page opened, or null when none is open.
  async dialogText() {
    const r = await fetch(`http://127.0.0.1:${this.driverPort}/session/${this.session}/alert/text`);
    const json = await r.json();
    return r.ok ? json.value : null;
  }

  async answerDialog(accept) {
    await this.#post(`/session/${this.session}/alert/${accept ? 'accept' : 'dismiss'}`, {});
  }

  // Reloads the page from the driver. A reload the page starts itself can
  // unload it before the driver hears the script's answer.
  async reload() {
    await this.#post(`/session/${this.session}/refresh`, {});
  }

  // Waits until the page has loaded and the bridge is present.
  async ready() {
    await waitFor('the page', async () => {
      try {
        // The app's first module paints and then loads the viewer's; the page
        // is there once the app has mounted.
        return await this.run(async () => document.readyState === 'complete' && !!window.__CLV_IPC__ &&
          (document.getElementById('root')?.childElementCount ?? 0) > 0);
      } catch {
        return false;
      }
    }, 120000);  // a loaded machine takes more than a minute to bring up the web process
  }

  // Has the page invoke `command`, one that ends the program (quit, restart),
  // shortly after the script returns. The window can close before the driver
  // has told the script's end, so only the program's exit says how it went.
  async invokeEnding(command) {
    await this.run(async (name) => {
      setTimeout(() => window.__CLV_IPC__.invoke(name), 100);
    }, command).catch(() => {});
  }

  async exitCode(ms = 15000) {
    await waitFor('the program to exit', () => existsSync(this.exitFile), ms);
    return Number(readFileSync(this.exitFile, 'utf8').trim());
  }

  // Real input through the X server, as a user gives it.
  xdotool(...args) {
    const r = spawnSync('xdotool', args, { env: this.env, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr}`);
    return r.stdout;
  }

  // Where the page starts inside X window `win` (the window's own bars, its
  // menu bar, lie above it), learnt from one real pointer move: [dx, dy] to add
  // to a page point to get a point of the window.
  async pageOffset(win) {
    await this.run(async () => {
      window.addEventListener('mousemove', (e) => (window.__lastMove = [e.clientX, e.clientY]), true);
      return true;
    });
    this.xdotool('mousemove', '--window', win, '400', '300');
    let moved;
    await waitFor('the pointer in the page', async () => (moved = await this.run(async () => window.__lastMove ?? null)));
    return [400 - moved[0], 300 - moved[1]];
  }

  // Clicks through the X server at the centre of the element `find` (page
  // source, given `args`) names, once it is there; `offset` is pageOffset's.
  async clickInPage(win, offset, find, ...args) {
    const at = await waitFor('the element to click', () =>
      this.run(`async (...a) => { const el = (${find})(...a); if (!el) return null;
        const r = el.getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }; }`, ...args), 20000);
    this.xdotool('mousemove', '--window', win, String(at.x + offset[0]), String(at.y + offset[1]));
    this.xdotool('click', '1');
    return at;
  }

  // The same, giving null instead of failing (xdotool search finds nothing).
  xdotoolMaybe(...args) {
    const r = spawnSync('xdotool', args, { env: this.env, encoding: 'utf8' });
    return r.status === 0 ? r.stdout : null;
  }

  // The program started for this suite: the one on this suite's own display.
  #killProgram() {
    for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
      try {
        if (readlinkSync(`/proc/${pid}/exe`) !== this.program) continue;
        if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`DISPLAY=${this.display}`)) continue;
        process.kill(Number(pid), 'SIGKILL');
      } catch {}
    }
  }

  // Opens the toolbar's Export menu and chooses `action` (its data-export value).
  async chooseExport(action) {
    await this.run(async (action) => {
      document.querySelector('.toolbar button[aria-haspopup=menu][title^="บันทึกภาพ PNG"]').click();
      await new Promise((r) => setTimeout(r, 100));
      setTimeout(() => document.querySelector(`[data-export="${action}"]`).click(), 0);
    }, action);
  }

  // Waits for the program's save dialog and saves under `file`, typed as a user types it.
  async saveInDialog(file, ms = 60000) {
    let dialog = '';
    await waitFor('the save dialog', () => (dialog = (this.xdotoolMaybe('search', '--onlyvisible', '--name', 'บันทึกไฟล์') || '').trim()), ms);
    await sleep(500);
    this.xdotool('windowfocus', '--sync', dialog.split('\n')[0]);
    this.xdotool('key', 'ctrl+a');
    this.xdotool('type', '--delay', '5', file);
    await sleep(300);
    this.xdotool('key', 'Return');
  }

  // Switches off the page's 3 s fallback for a render that never reports, so
  // that whatever waits on a render goes on only when its render event comes.
  async withoutRenderFallback() {
    await this.run(async () => {
      const plain = window.setTimeout;
      window.setTimeout = (fn, ms, ...rest) => (ms === 3000 ? 0 : plain(fn, ms, ...rest));
    });
  }

  // Presses the busy overlay's cancel button as soon as its progress reaches
  // `done`; answers a function giving the progress it was pressed at (null before).
  async cancelBusyAt(done) {
    await this.run(async (done) => {
      window.__cancelledAt = null;
      const watch = new MutationObserver(() => {
        const now = Number(document.querySelector('.busy-overlay [role=progressbar]')?.getAttribute('aria-valuenow') ?? 0);
        if (now < done) return;
        window.__cancelledAt = now;
        watch.disconnect();
        document.querySelector('.busy-overlay button').click();
      });
      watch.observe(document.body, { subtree: true, childList: true, attributes: true });
    }, done);
    return () => this.run(async () => window.__cancelledAt);
  }

  // The screen as the X server holds it, without the pointer: 3 bytes (RGB) a
  // pixel (by the suites' screen_grab, given as SCREEN_GRAB).
  grabScreen() {
    const r = spawnSync(process.env.SCREEN_GRAB, [String(SCREEN.width), String(SCREEN.height)], { env: this.env, maxBuffer: 64 << 20 });
    if (r.status !== 0 || r.stdout.length !== SCREEN.width * SCREEN.height * 3) throw new Error(`screen_grab: status ${r.status}`);
    return { ...SCREEN, rgb: r.stdout };
  }

  screenshot(file) {
    spawnSync('import', ['-window', 'root', file], { env: this.env });
  }

  async stop() {
    try {
      const r = await fetch(`http://127.0.0.1:${this.driverPort}/session/${this.session}`, {
        method: 'DELETE',
        signal: AbortSignal.timeout(20000),
      });
      if (!r.ok) this.#killProgram();
    } catch {
      this.#killProgram();  // a program that does not answer is not left behind
    }
    this.driver?.kill();
    this.windowManager?.kill();
    this.xvfb?.kill();
    this.bus?.kill();
  }
}

export { freePort, sleep, waitFor, SCREEN };
