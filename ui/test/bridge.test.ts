import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('bridge outside the shell', () => {
  it('says so, uses "main" and rejects commands with a text', async () => {
    const b = await import('../chrome/bridge');
    expect(b.inDesktopShell).toBe(false);
    expect(b.currentWindowLabel).toBe('main');
    await expect(b.invokeCommand('take_opened')).rejects.toBeTypeOf('string');
    expect(await b.takeOpened()).toEqual([]);
    const ch = new b.CommandChannel();
    expect(JSON.stringify({ ch })).toBe('{"ch":null}');
  });

  it.each([
    ['text', 'เปิดไม่ได้', 'เปิดไม่ได้'],
    ['error', new Error('x'), 'x'],
    ['object', { message: 'y' }, 'y'],
    ['other', 42, '42'],
  ])('failureText of %s', async (_n, v, want) => {
    const { failureText } = await import('../chrome/bridge');
    expect(failureText(v)).toBe(want);
  });
});

describe('bridge inside the shell', () => {
  async function withShell(answers: Record<string, unknown>) {
    const calls: unknown[][] = [];
    class Channel {
      onmessage: ((m: unknown) => void) | null = null;
      toJSON() {
        return '__CLV_CHANNEL__:1';
      }
    }
    const ipc = {
      label: 'p1-second',
      invoke: vi.fn(async (cmd: string, args?: unknown, options?: unknown) => {
        calls.push([cmd, args, options]);
        if (cmd in answers) return answers[cmd];
        throw `Command ${cmd} not found`;
      }),
      listen: vi.fn(() => () => {}),
      emit: vi.fn(async () => {}),
      emitTo: vi.fn(async () => {}),
      Channel,
    };
    vi.stubGlobal('window', { __CLV_IPC__: ipc, confirm: () => Promise.resolve(true) });
    const b = await import('../chrome/bridge');
    return { b, calls, ipc };
  }

  it('passes commands, plugin calls and failures through unchanged', async () => {
    const bytes = new Uint8Array([1, 2, 3]).buffer;
    const { b, calls } = await withShell({
      take_opened: ['/a.dcm'],
      'plugin:fs|read_file': bytes,
      'plugin:fs|write_file': null,
      'plugin:dialog|open': '/one.dcm',
      'plugin:dialog|save': null,
    });
    expect(b.inDesktopShell).toBe(true);
    expect(b.currentWindowLabel).toBe('p1-second');
    expect(await b.takeOpened()).toEqual(['/a.dcm']);
    expect(await b.readFileBytes('/a.dcm')).toBe(bytes);
    await b.writeFileBytes('/ที่/a b.dcm', new Uint8Array([9]));
    expect(calls.at(-1)).toEqual(['plugin:fs|write_file', new Uint8Array([9]), { headers: { path: encodeURIComponent('/ที่/a b.dcm') } }]);
    expect(await b.openDialog({ multiple: true })).toEqual(['/one.dcm']);
    expect(await b.saveDialog()).toBeNull();
    await expect(b.invokeCommand('nope')).rejects.toBe('Command nope not found');
    expect(await b.confirmDialog('?')).toBe(true);
  });

  it('hands channel messages to the handler and serialises as the shell marker', async () => {
    const { b } = await withShell({});
    const ch = new b.CommandChannel<number>();
    const got: number[] = [];
    ch.onmessage = (m) => got.push(m);
    expect(JSON.stringify({ onEvent: ch })).toBe('{"onEvent":"__CLV_CHANNEL__:1"}');
    // The shell delivers to its own channel object, which forwards in order.
    const inner = (ch as unknown as { inner: { onmessage: (m: unknown) => void } }).inner;
    inner.onmessage(1);
    inner.onmessage(2);
    expect(got).toEqual([1, 2]);
  });
});
