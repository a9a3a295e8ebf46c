// The bar's patient box: who is shown, the chooser when the window holds
// several patients, the hide-name toggle, and at the foot Close All and the
// prior-loading switch.
import { Icon } from '../chrome/icons';
import type { StudyGroup } from '../viewer/records';
import { chooserEntry, patientIdLine, patientNameLine, type ShownPatient } from './barText';

export interface PatientBoxProps {
  patient: ShownPatient | null;
  others: StudyGroup[][];
  hideNames: boolean;
  onPatient(studyKey: string): void;
  onHideNames(on: boolean): void;
}

export function PatientBox({ patient, others, hideNames, onPatient, onHideNames }: PatientBoxProps) {
  return (
    <div className="sb-patient">
      <div className="sb-name-row">
        <span className="sb-name">{patientNameLine(patient, hideNames)}</span>
        <button
          type="button"
          className={hideNames ? 'icon-only on' : 'icon-only'}
          aria-label="Hide name/HN"
          aria-pressed={hideNames}
          title={
            hideNames
              ? 'แสดงชื่อ HN และชื่อโรงพยาบาล (H)'
              : 'ซ่อนชื่อ HN และชื่อโรงพยาบาลบนจอ เช่น ตอนสอนหรือแชร์จอ (H) · เปิดโปรแกรมใหม่จะแสดงตามปกติ'
          }
          onClick={() => onHideNames(!hideNames)}
        >
          <Icon name={hideNames ? 'patient-hidden' : 'patient'} />
        </button>
        {others.length > 0 && (
          <select
            className="sb-chooser"
            aria-label="เลือกคนไข้"
            title="เปิดมาหลายคน แสดงทีละคน: เลือกคนไข้"
            value=""
            onChange={(e) => {
              if (e.target.value) onPatient(e.target.value);
            }}
          >
            <option value="">{`1/${others.length + 1} ▾`}</option>
            <option value="-" disabled>
              เลือกคนไข้
            </option>
            {others.map((p, i) =>
              p[0] ? (
                <option key={p[0].key} value={p[0].key}>
                  {chooserEntry(p, i + 1, hideNames)}
                </option>
              ) : null,
            )}
          </select>
        )}
      </div>
      <div className="sb-id">{patientIdLine(patient, hideNames)}</div>
    </div>
  );
}

export interface BarFootProps {
  hasStudies: boolean;
  hasList: boolean;
  loading: boolean;
  autoPrior: boolean;
  onCloseAll(): void;
  onAutoPrior(on: boolean): void;
}

export function BarFoot({ hasStudies, hasList, loading, autoPrior, onCloseAll, onAutoPrior }: BarFootProps) {
  return (
    <div className="sb-foot">
      <button
        type="button"
        className="with-icon"
        disabled={loading}
        title={hasStudies ? 'ปิดภาพทั้งหมด (รายการตรวจจาก PACS ยังอยู่ · กดอีกครั้ง = ปิดรายการด้วย)' : 'ปิดรายการตรวจ'}
        onClick={onCloseAll}
      >
        <Icon name="close-all" />
        Close All
      </button>
      {hasList && (
        <label className="sb-prior" title="เปิดการตรวจแล้ว โหลดการตรวจครั้งก่อน (modality เดียวกัน) มาเทียบด้วย · ปิดได้ถ้าเน็ตช้า">
          <input type="checkbox" checked={autoPrior} onChange={(e) => onAutoPrior(e.target.checked)} />
          โหลดผลเก่า
        </label>
      )}
    </div>
  );
}
