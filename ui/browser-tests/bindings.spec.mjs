import assert from 'node:assert/strict';

async function open(page, harnessUrl) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
}

export const tests = [
  {
    name: 'right and middle drags follow the preferences; the left-button tool keeps its binding',
    async run({ page, harnessUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(() => {
        const { tools, applyButtonBindings, selectPrimaryTool, setPrefs } = window.clv;
        window.clv.initImaging();
        for (const T of [tools.ZoomTool, tools.PanTool, tools.WindowLevelTool, tools.StackScrollTool]) {
          try {
            tools.addTool(T);
          } catch {
            // Added by an earlier test of the same page.
          }
        }
        const group = tools.ToolGroupManager.createToolGroup(`g${Math.random()}`);
        for (const n of ['Zoom', 'Pan', 'WindowLevel', 'StackScroll']) group.addTool(n);
        const buttons = (n) => (group.getToolOptions(n)?.bindings ?? []).map((b) => b.mouseButton).sort();
        const snapshot = () => ({ Zoom: buttons('Zoom'), Pan: buttons('Pan'), WindowLevel: buttons('WindowLevel'), primary: group.getActivePrimaryMouseButtonTool() });

        selectPrimaryTool(group, 'Pan');
        setPrefs({ right: 'zoom', middle: 'zoom' });
        applyButtonBindings(group);
        const both = snapshot();
        setPrefs({ right: 'wl', middle: 'pan' });
        applyButtonBindings(group);
        const split = snapshot();
        selectPrimaryTool(group, 'StackScroll');
        const scrolled = { ...snapshot(), scroll: buttons('StackScroll') };
        return { both, split, scrolled };
      });
      const { Primary, Secondary, Auxiliary } = { Primary: 1, Secondary: 2, Auxiliary: 4 };
      assert.deepEqual(out.both, { Zoom: [Secondary, Auxiliary], Pan: [Primary], WindowLevel: [], primary: 'Pan' });
      assert.deepEqual(out.split, { Zoom: [], Pan: [Primary, Auxiliary], WindowLevel: [Secondary], primary: 'Pan' });
      assert.deepEqual(out.scrolled, { Zoom: [], Pan: [Auxiliary], WindowLevel: [Secondary], primary: 'StackScroll', scroll: [Primary] });
    },
  },
];
