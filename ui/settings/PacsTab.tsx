// Settings › PACS: where HN searches go, the DICOM node and its connection
// test, and this workstation's receiver. Starting the receiver is the main
// component's job; this tab only stores the settings.
import { useState } from 'react';
import { failureText, inDesktopShell, invokeCommand } from '../chrome/bridge';
import { setPrefs, usePrefs, type PacsPrefs } from '../chrome/prefs';
import { portOfText } from './fieldRules';
import { SettingsField } from './SettingsField';

interface TestState {
  busy: boolean;
  text: string;
  ok: boolean;
}

const RETRIEVE_HINT = {
  get: 'C-GET: ใช้ได้เลย PACS ไม่ต้องรู้จักเครื่องนี้',
  move: 'C-MOVE: IT ต้องลงทะเบียน AE title, IP และ port ของเครื่องนี้ใน PACS',
};

export function PacsTab() {
  const { pacs } = usePrefs();
  const [test, setTest] = useState<TestState>({ busy: false, text: '', ok: false });
  const save = (partial: Partial<PacsPrefs>) => setPrefs({ pacs: { ...pacs, ...partial } });
  const saveNode = (partial: Partial<PacsPrefs['node']>) => save({ node: { ...pacs.node, ...partial } });
  const savePort = (apply: (port: number) => void) => (text: string) => {
    const port = portOfText(text);
    if (port !== null) apply(port);
  };

  const runTest = async () => {
    setTest({ busy: true, text: 'กำลังทดสอบ…', ok: false });
    try {
      await invokeCommand('dimse_echo', { node: { ...pacs.node, ownAet: pacs.ownAet } });
      setTest({ busy: false, text: 'เชื่อมต่อได้ (C-ECHO สำเร็จ)', ok: true });
    } catch (e) {
      setTest({ busy: false, text: failureText(e), ok: false });
    }
  };
  const canTest = inDesktopShell && pacs.node.aet !== '' && pacs.node.host !== '' && !test.busy;

  return (
    <div>
      <label className="settings-row">
        <span>ค้นหา HN จาก</span>
        <select value={pacs.source} onChange={(e) => save({ source: e.target.value as PacsPrefs['source'] })}>
          <option value="gateway">PACS โรงพยาบาล (EVService)</option>
          <option value="dicom">DICOM PACS ด้านล่าง</option>
        </select>
      </label>

      <fieldset>
        <legend>PACS โรงพยาบาล (EVService)</legend>
        <SettingsField
          label="ที่อยู่ (IP หรือชื่อเครื่อง)"
          rule="host"
          value={pacs.gateway}
          placeholder="ขอจาก IT ของโรงพยาบาล"
          onSave={(gateway) => save({ gateway })}
        />
        <p className="settings-note">ที่อยู่นี้เก็บไว้ในเครื่องนี้เท่านั้น ไม่ได้อยู่ในตัวโปรแกรมหรือตัวติดตั้ง · เครื่องใหม่ต้องใส่เองหนึ่งครั้ง</p>
      </fieldset>

      <fieldset>
        <legend>DICOM PACS</legend>
        <SettingsField label="AE title ของ PACS" rule="aet" value={pacs.node.aet} placeholder="เช่น PACS_MAIN" onSave={(aet) => saveNode({ aet })} />
        <SettingsField label="ที่อยู่ (IP หรือชื่อเครื่อง)" rule="host" value={pacs.node.host} placeholder="เช่น 10.0.0.20" onSave={(host) => saveNode({ host })} />
        <SettingsField label="Port" rule="port" width={90} emptySaved={false} value={String(pacs.node.port)} onSave={savePort((port) => saveNode({ port }))} />
        <label className="settings-row">
          <span>
            วิธีดึงภาพ <small className="settings-note">{RETRIEVE_HINT[pacs.node.retrieve]}</small>
          </span>
          <select value={pacs.node.retrieve} onChange={(e) => saveNode({ retrieve: e.target.value as 'get' | 'move' })}>
            <option value="get">C-GET (แนะนำ)</option>
            <option value="move">C-MOVE</option>
          </select>
        </label>
        <button type="button" disabled={!canTest} onClick={() => void runTest()}>
          ทดสอบการเชื่อมต่อ
        </button>
        {test.text && <span className={test.ok || test.busy ? 'settings-note' : 'settings-warn'}> {test.text}</span>}
      </fieldset>

      <fieldset>
        <legend>เครื่องนี้</legend>
        <SettingsField
          label="AE title ของเครื่องนี้"
          rule="aet"
          value={pacs.ownAet}
          emptySaved={false}
          onSave={(ownAet) => ownAet !== '' && save({ ownAet })}
        />
        <SettingsField label="Port รับภาพ" rule="port" width={90} emptySaved={false} value={String(pacs.ownPort)} onSave={savePort((ownPort) => save({ ownPort }))} />
        <label className="settings-row">
          <span>รับภาพที่เครื่องตรวจหรือ PACS ส่งมาที่เครื่องนี้</span>
          <input type="checkbox" checked={pacs.receive} onChange={(e) => save({ receive: e.target.checked })} />
        </label>
      </fieldset>
      <p className="settings-note">
        ภาพที่ได้จาก DICOM อยู่ในหน่วยความจำเท่านั้น ไม่เก็บลงเครื่อง ปิดโปรแกรมหรือกด Close All แล้วหายไป · การส่งภาพไป PACS อยู่ที่เมนู Export
      </p>
    </div>
  );
}
