// The DICOM tags panel: every attribute of the active cell's shown image,
// searchable, identifying values masked while names are hidden.
import { useEffect, useMemo, useState } from 'react';
import { Enums, metaData } from '@cornerstonejs/core';
import type { HostedProps } from '../app/viewerHooks';
import { useHideNames } from '../export/hideNames';
import { baseId, textFormatter } from '../viewer/text';
import { maskRows, searchRows, tagRows } from './tagRows';

function useShownImage(props: HostedProps): string | null {
  const vp = props.viewport;
  const [id, setId] = useState<string | null>(() => vp?.getCurrentImageId?.() ?? null);
  useEffect(() => {
    setId(vp?.getCurrentImageId?.() ?? null);
    if (!vp) return;
    const el = vp.element;
    const on = () => setId(vp.getCurrentImageId?.() ?? null);
    el.addEventListener(Enums.Events.STACK_NEW_IMAGE, on);
    return () => el.removeEventListener(Enums.Events.STACK_NEW_IMAGE, on);
  }, [vp]);
  return id;
}

const text = (v: unknown): string => (Array.isArray(v) ? v.map(text).join(' ') : typeof v === 'object' && v && 'Alphabetic' in v ? String((v as { Alphabetic: unknown }).Alphabetic) : String(v ?? ''));

export function TagsPanel(props: HostedProps) {
  const imageId = useShownImage(props);
  const hidden = useHideNames();
  const [query, setQuery] = useState('');
  const rows = useMemo(() => {
    if (!imageId) return [];
    const natural = metaData.get('naturalized', baseId(imageId)) as Record<string, unknown> | undefined;
    if (!natural) return [];
    const format = textFormatter(imageId);
    const all = tagRows(natural, format);
    // The rows show decoded text (Thai repaired): the name is looked for as shown and as stored.
    const both = (v: unknown) => [format(v), text(v)];
    return hidden
      ? maskRows(all, { patientName: both(natural.PatientName), patientId: text(natural.PatientID), institution: both(natural.InstitutionName) })
      : all;
  }, [imageId, hidden]);
  const shown = searchRows(rows, query);
  return (
    <aside className="side-panel tags-panel" aria-label="DICOM tags" style={{ zIndex: props.layer }}>
      <header>
        <input type="search" value={query} placeholder="ค้นหา tag เช่น PixelSpacing, 0018" onChange={(e) => setQuery(e.currentTarget.value)} />
        <button type="button" title="ปิด" aria-label="ปิด" onClick={props.onClose}>
          ✕
        </button>
      </header>
      {rows.length === 0 ? (
        <p>ยังไม่ได้เปิดภาพ</p>
      ) : (
        <table>
          <tbody>
            {shown.map((r, i) => (
              <tr key={i}>
                <td className="tag">{r.tag}</td>
                <td style={{ paddingLeft: 6 + 10 * r.depth }}>{r.name}</td>
                <td>{r.value}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </aside>
  );
}
