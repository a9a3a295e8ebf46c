// The simplest honest way to see images until the viewer's main component
// takes over: files handed over by the desktop (take_opened), chosen in a file
// input or dropped are registered, grouped, and the first series is shown in
// one viewport of the imaging engine.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Enums, type Types } from '@cornerstonejs/core';
import { failureText, inDesktopShell, listenEvent, onDragDrop, readFileBytes, takeOpened } from '../chrome/bridge';
import { imagingEngine } from '../viewer/engine';
import { registerDicomFile } from '../viewer/loader';
import { isReport, type InstanceRecord, type ReportRecord, type StudyGroup } from '../viewer/records';
import { groupStudies, mainSeries } from '../viewer/series';
import { formatDate } from '../viewer/text';

const VIEWPORT_ID = 'clv-first';

interface Loaded {
  instances: InstanceRecord[];
  reports: ReportRecord[];
  skipped: number;
}

async function registerAll(sources: Array<() => Promise<ArrayBuffer>>, into: Loaded, seen: Set<string>): Promise<void> {
  const isNew = (uid: string) => {
    if (seen.has(uid)) return false;
    seen.add(uid);
    return true;
  };
  let next = 0;
  const worker = async () => {
    while (next < sources.length) {
      const read = sources[next++];
      try {
        const r = await registerDicomFile({ data: await read() }, isNew, (uid) => seen.has(uid));
        if (r === null || r === 'duplicate') into.skipped++;
        else if (isReport(r)) into.reports.push(r);
        else into.instances.push(r);
      } catch {
        into.skipped++;
      }
    }
  };
  await Promise.all([worker(), worker(), worker(), worker()]);
}

export function App() {
  const element = useRef<HTMLDivElement>(null);
  const loaded = useRef<Loaded>({ instances: [], reports: [], skipped: 0 });
  const seen = useRef(new Set<string>());
  const [study, setStudy] = useState<StudyGroup | null>(null);
  const [status, setStatus] = useState('');

  const show = useCallback(async (sources: Array<() => Promise<ArrayBuffer>>) => {
    if (sources.length === 0) return;
    setStatus('กำลังเปิด…');
    await registerAll(sources, loaded.current, seen.current);
    const studies = groupStudies(loaded.current.instances, loaded.current.reports);
    const first = studies.find((s) => s.series.length > 0);
    const series = first ? mainSeries(first) : undefined;
    const skipped = loaded.current.skipped;
    if (!first || !series || !element.current) {
      setStatus(`ไม่มีภาพที่เปิดได้${skipped ? ` (ข้ามไป ${skipped} ไฟล์)` : ''}`);
      return;
    }
    setStudy(first);
    const engine = imagingEngine();
    if (!engine.getViewport(VIEWPORT_ID)) {
      engine.enableElement({
        viewportId: VIEWPORT_ID,
        type: Enums.ViewportType.STACK,
        element: element.current,
        defaultOptions: { background: [0, 0, 0] as Types.Point3 },
      });
    }
    const viewport = engine.getViewport(VIEWPORT_ID) as Types.IStackViewport;
    element.current.addEventListener(
      Enums.Events.IMAGE_RENDERED,
      () => {
        document.documentElement.dataset.firstImage = 'shown';
      },
      { once: true },
    );
    try {
      await viewport.setStack(series.imageIds, 0);
      viewport.render();
      setStatus(`${series.imageIds.length} ภาพ${skipped ? ` · ข้ามไป ${skipped} ไฟล์` : ''}`);
    } catch (e) {
      setStatus(`เปิดไม่ได้: ${failureText(e)}`);
    }
  }, []);

  const openPaths = useCallback(
    (paths: string[]) => show(paths.map((p) => () => readFileBytes(p))),
    [show],
  );

  useEffect(() => {
    if (!inDesktopShell) return;
    const take = () =>
      takeOpened()
        .then(openPaths)
        .catch((e) => setStatus(`เปิดไม่ได้: ${failureText(e)}`));
    void take();
    const offOpened = listenEvent('clv-opened', () => void take());
    const offDrop = onDragDrop(({ paths }) => void openPaths(paths));
    return () => {
      offOpened();
      offDrop();
    };
  }, [openPaths]);

  const openFiles = (files: FileList | null) => {
    if (!files) return;
    void show([...files].map((f) => () => f.arrayBuffer()));
  };

  return (
    <div
      className="app"
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        e.preventDefault();
        if (!inDesktopShell) openFiles(e.dataTransfer.files);
      }}
    >
      <div className="toolbar">
        {!inDesktopShell && (
          <input type="file" multiple aria-label="เปิดไฟล์" onChange={(e) => openFiles(e.target.files)} />
        )}
        {study && (
          <span className="patient">
            {study.patientName} · {study.patientId} · {formatDate(study.date)} · {study.description}
          </span>
        )}
      </div>
      <div className="stage">
        <div ref={element} className="cell" onContextMenu={(e) => e.preventDefault()} />
      </div>
      <div className="statusbar">{status}</div>
    </div>
  );
}
