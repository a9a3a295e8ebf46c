// The window's commands on a real stack viewport and tool group: tools and
// side buttons, presets, deleting measurements, view actions.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ctSlice, uid } from '../test/fixtures/dicom.mjs';

export async function setup({ fixtures }) {
  const study = uid();
  const series = uid();
  for (let i = 0; i < 3; i++) {
    fs.writeFileSync(path.join(fixtures, `cmd-${i}.dcm`), ctSlice({ studyUid: study, seriesUid: series, instanceNumber: i + 1, position: [0, 0, i * 2] }));
  }
}

export const tests = [
  {
    name: 'tools, side buttons, presets, measurement deletion and view actions report as the commands say',
    async run({ page, harnessUrl, fixtureUrl }) {
      await page.goto(harnessUrl);
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      const out = await page.evaluate(async (url) => {
        const c = window.clv;
        const ids = [];
        for (let i = 0; i < 3; i++) {
          const r = await c.registerDicomFile({ data: await c.fetchBytes(`${url}/cmd-${i}.dcm`) }, () => true);
          ids.push(...r.imageIds);
        }
        const vp = c.viewports.enableViewport(document.getElementById('vp'), 'cmd-vp');
        await c.viewports.showStack(vp, ids);
        const counted = [];
        c.setViewerHooks({ countUsage: (k) => counted.push(k), isTool: (id) => id in c.viewports.TOOL_NAMES || id === 'probe' });
        const s = c.makeViewerState(undefined, c.initialModel(c.layoutFor(1, 1)));
        s.viewports.set(0, vp);
        s.setModel((m) => ({ ...m, cells: [{ key: 'x', imageIds: ids, modality: 'CT', number: 1, description: '', thickness: 0 }] }));
        const cmd = c.makeCommandOps(s);
        const group = c.viewports.getToolGroup();
        const steps = {};

        cmd.selectTool('nonsense');
        cmd.selectTool('pan');
        steps.pan = [s.ui.tool, group.getActivePrimaryMouseButtonTool()];
        s.setUi({ mpr: { seriesKey: 'x', voi: null } });
        cmd.selectTool('probe');
        steps.inMpr = s.ui.tool;
        s.setUi({ mpr: null });
        // Side button 3 is "pan" by default: pan is current, so the press goes back to the default tool; the next selects pan.
        cmd.sideButton(3);
        steps.side1 = s.ui.tool;
        cmd.sideButton(3);
        steps.side2 = s.ui.tool;

        steps.preset = [cmd.applyPreset(1), c.view.currentWindow(vp), cmd.applyPreset(42)];

        const draw = (y) => {
          const d = c.view.startDragAction(vp, 'length', [30, y]);
          d.move([90, y], 60, 0);
          d.end();
        };
        draw(40);
        draw(80);
        const texts = [];
        c.setDisplay({ measurements: false });
        cmd.deleteMeasurement();
        texts.push(s.status);
        c.setDisplay({ measurements: true });
        texts.push(s.status);
        for (let i = 0; i < 3; i++) {
          cmd.deleteMeasurement();
          texts.push(s.status);
        }
        steps.texts = texts;

        cmd.view('lines');
        steps.lines = s.ui.referenceLines;
        cmd.view('tags');
        steps.tags = s.ui.tagsOpen;
        cmd.view('patient');
        steps.hidden = s.ui.hideNames;
        cmd.view('overlays');
        steps.overlays = c.getDisplay().overlays;
        cmd.view('overlays');
        steps.counted = counted;
        return steps;
      }, fixtureUrl);
      assert.deepEqual(out.pan, ['pan', 'Pan']);
      assert.equal(out.inMpr, 'pan', 'a tool MPR does not carry is ignored there');
      assert.deepEqual([out.side1, out.side2], ['scroll', 'pan']);
      assert.deepEqual(out.preset, [true, { ww: 80, wl: 40 }, false]);
      assert.deepEqual(out.texts, [
        'เส้นวัดซ่อนอยู่: กด แสดง › เส้นวัด ก่อน แล้วค่อยลบ',
        '',
        'ลบเส้นที่วัดแล้ว · เหลือบนภาพนี้ 1 · เส้นสีเขียวหนา = เส้นถัดไปที่จะลบ',
        'ลบเส้นที่วัดบนภาพนี้หมดแล้ว',
        'ไม่มีเส้นที่วัดบนภาพนี้ให้ลบ',
      ]);
      assert.equal(out.lines, false, '"lines" in a 1×1 layout does nothing');
      assert.equal(out.tags, true);
      assert.equal(out.hidden, true);
      assert.equal(out.overlays, false);
      assert.deepEqual(out.counted, ['tool.pan', 'use.side-button', 'tool.scroll', 'use.side-button', 'tool.pan', 'use.preset', 'use.tags', 'use.hide']);
    },
  },
];
