// What a window listens to while it lives: the window link, files handed over
// by the system, images pushed to the DICOM receiver
// (and the receiver's own settings), side buttons, the display switches, the
// mouse-button settings and images that fail to load.
import { Enums as CoreEnums, eventTarget } from '@cornerstonejs/core';
import { useEffect } from 'react';
import { failureText, inDesktopShell, invokeCommand, listenEvent } from '../chrome/bridge';
import { takeHandedOver } from './handover';
import { getPrefs, subscribePrefs } from '../chrome/prefs';
import { isExtendedDesktop, startWindows, subscribeExtendedDesktop } from '../chrome/desktop';
import { ask } from '../chrome/dialogs';
import { installSideButtons, onSwipeButton } from '../chrome/sideButtons';
import { setDisplayBroadcast } from '../tools/display';
import { defaultLayout, resetCells } from '../viewer/cells';
import { followDisplaySwitches } from './displaySwitches';
import { listenLinkMessages, sendLinkMessage } from './links';
import { takeOpenedTexts } from './openedLinks';
import { usageStats } from '../online/usageStats';
import { countUsage, viewerHooks } from './viewerHooks';
import type { ViewerOps } from './viewerOps';
import type { ViewerState } from './viewerState';
import { followButtonPrefs } from './viewports';
import { DownloadCancelled } from './pacs';

export function mark(name: string, value: string | number): void {
  document.documentElement.dataset[name] = String(value);
}

/** Listening for pushed images is wanted when receiving is on, or C-MOVE retrieval needs the receiver. */
export function receiverWanted(): { ownAet: string; port: number; on: boolean } {
  const p = getPrefs().pacs;
  return { ownAet: p.ownAet, port: p.ownPort, on: p.receive || (p.source === 'dicom' && p.node.retrieve === 'move') };
}

function sameReceiver(a: ReturnType<typeof receiverWanted>, b: ReturnType<typeof receiverWanted>): boolean {
  return a.ownAet === b.ownAet && a.port === b.port && a.on === b.on;
}

/** The receiver follows its preferences, whichever window changed them. */
function followReceiver(s: ViewerState): () => void {
  let receiver = receiverWanted();
  const listen = () => invokeCommand('dimse_listen', receiver).catch((e) => s.setStatus(`ตัวรับภาพ DICOM: ${failureText(e)}`));
  void listen();
  return subscribePrefs(() => {
    const next = receiverWanted();
    if (sameReceiver(next, receiver)) return;
    receiver = next;
    void listen();
  });
}

/** A later answer about the desktop changes the layout only while nothing is placed. */
function followExtendedDesktop(s: ViewerState): () => void {
  const follow = () => {
    s.extendedDesktop = isExtendedDesktop();
    const layout = defaultLayout(s.extendedDesktop);
    if (s.model.cells.every((c) => !c) && s.model.layout.key !== layout.key) s.setModel((m) => resetCells(m, false, layout));
  };
  follow();
  return subscribeExtendedDesktop(follow);
}

export function useShellEvents(s: ViewerState, ops: ViewerOps): void {
  useEffect(() => {
    const { opening, commands, windowSet } = ops;
    installSideButtons();
    onSwipeButton((button) => commands.sideButton(button));
    setDisplayBroadcast((view) => sendLinkMessage({ type: 'view', view }));
    const link = listenLinkMessages((m) => windowSet.handleMessage(m));
    void link.ready.then(() => {
      sendLinkMessage({ type: 'hidden?' });
      s.hello.sentHello();
      sendLinkMessage({ type: 'hello' });
    });
    const stops: (() => void)[] = [];
    const onHide = () => {
      if (!inDesktopShell) sendLinkMessage({ type: 'bye' });
    };
    window.addEventListener('pagehide', onHide);
    if (inDesktopShell) {
      const takeAll = async () => {
        try {
          takeOpenedTexts(s, ops, await takeHandedOver());
        } catch (e) {
          s.setStatus(`เปิดไม่ได้: ${failureText(e)}`);
        }
      };
      stops.push(listenEvent('clv-opened', () => void takeAll()));
      void takeAll();
      stops.push(
        listenEvent('clv-received', async () => {
          try {
            const sops = await invokeCommand<string[]>('dimse_take_received');
            if (Array.isArray(sops) && sops.length) {
              await opening.takeReceived(sops, false);
              sendLinkMessage({ type: 'received', sops });
            }
          } catch (e) {
            s.setStatus(`ตัวรับภาพ DICOM: ${failureText(e)}`);
          }
        }),
      );
      stops.push(followReceiver(s));
      stops.push(followExtendedDesktop(s));
      startWindows().catch((e) => s.setStatus(`เปิดหน้าต่างที่ 2 ไม่ได้: ${failureText(e)}`));
    }
    viewerHooks().installToolServices?.({
      askArrowText: (current) => ask('ข้อความที่ลูกศร', current),
      status: s.setStatus,
      storageFull: () =>
        s.setStatus('บันทึกเส้นวัดลงเครื่องไม่ได้ (พื้นที่เก็บเต็ม): เส้นวัดใหม่จะอยู่แค่รอบนี้ ปิดโปรแกรมแล้วหาย'),
    });
    viewerHooks().startStatistics?.();
    stops.push(followButtonPrefs());
    stops.push(followDisplaySwitches());
    // An image that fails to load later (a damaged frame, a failed decode) is told in the status bar.
    const onLoadFailed = (e: Event) => {
      const d = (e as CustomEvent).detail as { error?: unknown } | undefined;
      const err = d?.error;
      // A cancelled download is never an error to show.
      if (err instanceof DownloadCancelled) return;
      const text = err instanceof Error ? err.message : typeof err === 'string' ? err : err ? failureText(err) : '';
      countUsage('fail.image');
      usageStats.cancelLoadTimer();
      s.setStatus(`เปิดภาพไม่ได้: ${text || 'unknown error'}`);
    };
    eventTarget.addEventListener(CoreEnums.Events.IMAGE_LOAD_FAILED, onLoadFailed);
    stops.push(() => eventTarget.removeEventListener(CoreEnums.Events.IMAGE_LOAD_FAILED, onLoadFailed));
    const onLoaded = () => {
      performance.mark('clv-image-decoded');
      usageStats.countFirstImage();
    };
    eventTarget.addEventListener(CoreEnums.Events.IMAGE_LOADED, onLoaded);
    stops.push(() => eventTarget.removeEventListener(CoreEnums.Events.IMAGE_LOADED, onLoaded));
    mark('clvReady', '1');
    return () => {
      link.stop();
      for (const stop of stops) stop();
      window.removeEventListener('pagehide', onHide);
      onSwipeButton(null);
      setDisplayBroadcast(null);
    };
  }, [s, ops]);
}
