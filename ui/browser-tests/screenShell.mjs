// A stand-in for the desktop shell's bridge for the screen check, installed
// before the page's scripts: files opened by the system (`clv-opened`), a PACS
// gateway with study lists, series and images, and the DICOM receiver's
// images, all answered from fixture files served on loopback. The test drives
// it through window.__shell.

/**
 * Runs in the page before its scripts. `config`: fixtureUrl, folders {path →
 * files}, pacs {hn → studies}, series {studyUid → list}, images {sop → file},
 * and startPaths: what the program was started with (taken at mount).
 */
export function installScreenShell(config) {
  const listeners = new Map();
  const opened = [...(config.startPaths ?? [])];
  const received = [];
  const bytes = async (name) => {
    const r = await fetch(`${config.fixtureUrl}/${name}`);
    if (!r.ok) throw 'ไม่พบไฟล์';
    return r.arrayBuffer();
  };
  const fileOf = (path) => path.split('/').pop();
  const commands = {
    take_opened: () => opened.splice(0),
    find_dicom_files: ({ paths }) => ({ files: paths.flatMap((p) => config.folders[p] ?? [p]), archives: [], truncated: false }),
    'plugin:fs|read_file': ({ path }) => bytes(fileOf(path)),
    pacs_studies: ({ hn }) => {
      if (!/^\d{1,9}$/.test(hn)) throw 'HN ต้องเป็นตัวเลข 1-9 หลัก';
      return config.pacs[String(Number(hn))] ?? [];
    },
    pacs_series: ({ studyUid }) => config.series[studyUid] ?? { date: '', series: [] },
    pacs_image: ({ sopUid }) => {
      const name = config.images[sopUid];
      if (!name) throw 'PACS ไม่มีภาพนี้';
      return bytes(name);
    },
    dimse_take_received: () => received.splice(0),
    dimse_received: ({ sopUid }) => {
      const name = config.images[sopUid];
      if (!name) throw 'ไม่มีภาพนี้ในตัวรับภาพแล้ว';
      return bytes(name);
    },
    extended_desktop: () => false,
    start_windows: () => null,
    dimse_listen: () => null,
    dimse_forget: () => null,
    second_window: () => {
      throw 'ไม่มีหน้าต่างที่สอง';
    },
    'plugin:window|scale_factor': () => window.devicePixelRatio || 1,
    'plugin:window|is_fullscreen': () => false,
    'plugin:window|inner_position': () => ({ x: 0, y: 0 }),
  };
  const fire = (event, payload) => {
    for (const h of listeners.get(event) ?? []) h(payload);
  };
  window.__shell = {
    unknown: [],
    /** The system asks to open these paths. */
    open(paths) {
      opened.push(...paths);
      fire('clv-opened', paths.length);
    },
    /** These paths are dragged in from a file manager and dropped on the window. */
    drop(paths) {
      fire('drag-drop', { type: 'enter', paths, position: { x: 400, y: 300 } });
      fire('drag-drop', { type: 'over', position: { x: 400, y: 300 } });
      fire('drag-drop', { type: 'drop', paths, position: { x: 400, y: 300 } });
    },
    /** Images of these SOP UIDs arrive at the receiver. */
    receive(sops) {
      received.push(...sops);
      fire('clv-received', sops.length);
    },
  };
  window.__CLV_IPC__ = {
    label: 'main',
    async invoke(cmd, args = {}) {
      const fn = commands[cmd];
      if (!fn) {
        window.__shell.unknown.push(cmd);
        return null;
      }
      return fn(args);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    async emit() {},
    async emitTo() {},
    Channel: class {
      onmessage = null;
    },
  };
}
