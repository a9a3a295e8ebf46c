import assert from 'node:assert/strict';

async function open(page, harnessUrl) {
  await page.goto(harnessUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
}

export const tests = [
  {
    name: 'right and middle drags follow every change of the preferences; the left-button tool keeps its binding',
    async run({ page, harnessUrl }) {
      await open(page, harnessUrl);
      const out = await page.evaluate(() => {
        const { viewports, selectPrimaryTool, setPrefs } = window.clv;
        // The window's own stack tool group, made as a cell makes it, and the page's follower of the preferences.
        const group = viewports.getToolGroup();
        const stop = viewports.followButtonPrefs();
        const buttons = (n) => (group.getToolOptions(n)?.bindings ?? []).map((b) => b.mouseButton).sort();
        const snapshot = () => ({ Zoom: buttons('Zoom'), Pan: buttons('Pan'), WindowLevel: buttons('WindowLevel'), primary: group.getActivePrimaryMouseButtonTool() });

        const start = snapshot();
        selectPrimaryTool(group, 'Pan');
        setPrefs({ right: 'zoom', middle: 'zoom' });
        const both = snapshot();
        setPrefs({ right: 'wl', middle: 'pan' });
        const split = snapshot();
        selectPrimaryTool(group, 'StackScroll');
        const scrolled = { ...snapshot(), scroll: buttons('StackScroll') };
        stop();
        localStorage.removeItem('clv.prefs');
        return { start, both, split, scrolled };
      });
      const { Primary, Secondary, Auxiliary, Wheel } = { Primary: 1, Secondary: 2, Auxiliary: 4, Wheel: 524288 };
      assert.deepEqual(out.start, { Zoom: [Secondary], Pan: [], WindowLevel: [Auxiliary], primary: 'StackScroll' });
      assert.deepEqual(out.both, { Zoom: [Secondary, Auxiliary], Pan: [Primary], WindowLevel: [], primary: 'Pan' });
      assert.deepEqual(out.split, { Zoom: [], Pan: [Primary, Auxiliary], WindowLevel: [Secondary], primary: 'Pan' });
      assert.deepEqual(out.scrolled, { Zoom: [], Pan: [Auxiliary], WindowLevel: [Secondary], primary: 'StackScroll', scroll: [Primary, Wheel] });
    },
  },
];
