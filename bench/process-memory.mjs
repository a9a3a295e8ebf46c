// Peak memory of a process tree, sampled on a thread of its own so the
// bench's own polling does not delay it. The tree is found by parent PID from
// /proc (the processes under `rootPid`, never a name pattern), and each
// sample sums the members' PSS and RSS from /proc/PID/smaps_rollup. PSS
// shares a library's pages between the processes that map it, so its sum
// does not count them once per process as the RSS sum does.
import fs from 'node:fs';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

// Children by parent PID, from every /proc/PID/stat (comm may hold spaces and parentheses).
function parents() {
  const byParent = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    let stat;
    try { stat = fs.readFileSync('/proc/' + name + '/stat', 'utf8'); } catch { continue; }
    const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ppid = Number(rest[1]);
    if (!byParent.has(ppid)) byParent.set(ppid, []);
    byParent.get(ppid).push({ pid: Number(name), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
  }
  return byParent;
}

function tree(rootPid, skip) {
  const byParent = parents();
  const out = [];
  const walk = (pid, depth) => {
    for (const child of byParent.get(pid) ?? []) {
      if (depth >= skip) out.push(child);
      walk(child.pid, depth + 1);
    }
  };
  walk(rootPid, 0);
  return out;
}

function rollup(pid) {
  try {
    const text = fs.readFileSync('/proc/' + pid + '/smaps_rollup', 'utf8');
    const kb = (key) => Number((text.match(new RegExp('^' + key + ':\\s+(\\d+) kB', 'm')) ?? [0, 0])[1]);
    return { pss: kb('Pss') * 1024, rss: kb('Rss') * 1024 };
  } catch {
    return null;
  }
}

// One weighing of the tree: its members and their summed PSS and RSS.
function weigh(rootPid, skip) {
  let pss = 0;
  let rss = 0;
  const members = [];
  for (const p of tree(rootPid, skip)) {
    const m = rollup(p.pid);
    if (!m) continue;
    pss += m.pss;
    rss += m.rss;
    members.push({ comm: p.comm, pid: p.pid, ...m });
  }
  return { pss, rss, members };
}

/** The summed PSS of the processes below `rootPid`, now. */
export function treePss(rootPid, { skip = 0 } = {}) {
  return weigh(rootPid, skip).pss;
}

/** The processes below `rootPid` whose name starts with `comm`, each with its PSS and RSS, now. */
export function namedMembers(rootPid, comm, { skip = 0 } = {}) {
  return weigh(rootPid, skip).members.filter((m) => m.comm.startsWith(comm));
}

/** The summed PSS of those processes below `rootPid` whose name starts with `comm`, now. */
export function namedPss(rootPid, comm, { skip = 0 } = {}) {
  return namedMembers(rootPid, comm, { skip }).reduce((sum, m) => sum + m.pss, 0);
}

function runSampler({ rootPid, skip, everyMs }) {
  let peak = { pss: 0, rss: 0, at: 0, members: [] };
  let peakRss = 0;
  let samples = 0;
  const t0 = Date.now();
  const tick = () => {
    const w = weigh(rootPid, skip);
    samples++;
    if (w.rss > peakRss) peakRss = w.rss;
    if (w.pss > peak.pss) peak = { ...w, at: Date.now() - t0 };
  };
  const timer = setInterval(tick, everyMs);
  tick();
  parentPort.on('message', () => {
    clearInterval(timer);
    tick();
    parentPort.postMessage({ ...peak, peakRss, samples });
  });
}

if (!isMainThread && workerData?.sampler) runSampler(workerData);

// Samples every `everyMs` the processes below `rootPid`, leaving out the
// first `skip` generations (the WebDriver's wrapper script, say). stop()
// answers the peak: { pss, rss (both at the PSS peak), peakRss, at, members }.
export function sampleTree(rootPid, { skip = 0, everyMs = 50 } = {}) {
  const worker = new Worker(new URL(import.meta.url), { workerData: { sampler: true, rootPid, skip, everyMs } });
  return {
    stop: () =>
      new Promise((resolve, reject) => {
        worker.once('message', (peak) => {
          void worker.terminate();
          resolve(peak);
        });
        worker.once('error', reject);
        worker.postMessage('stop');
      }),
  };
}
