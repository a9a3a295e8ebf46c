// What is wrong with the window's bars at its present width, as a list of
// texts (empty when all is well): a control outside its bar or the window, a
// control covered by something else, controls of the status bar overlapping
// each other, the disclaimer cut short, or a page that scrolls sideways.
// Runs in the page (Chromium's and the desktop program's): it uses nothing
// from outside its own body.
export function barFaults() {
  const faults = [];
  const width = document.documentElement.clientWidth;
  if (document.documentElement.scrollWidth > width) faults.push(`the page scrolls sideways (${document.documentElement.scrollWidth} > ${width})`);
  const BARS = {
    '.toolbar': 'button, label.select-btn, input[aria-label=HN]',
    '.study-bar': '.sb-patient button, .sb-tools button',
    '.statusbar': 'button, .disclaimer',
  };
  const nameOf = (e) => (e.getAttribute('aria-label') || e.textContent.trim() || e.className).slice(0, 40);
  for (const [barSelector, controls] of Object.entries(BARS)) {
    const bar = document.querySelector(barSelector);
    if (!bar) continue;
    const b = bar.getBoundingClientRect();
    const shown = [...bar.querySelectorAll(controls)].filter((e) => !e.closest('[role=menu], .layout-picker') && e.getClientRects().length > 0);
    for (const e of shown) {
      const r = e.getBoundingClientRect();
      const name = nameOf(e);
      if (r.left < b.left - 0.5 || r.right > b.right + 0.5 || r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5) faults.push(`${barSelector}: "${name}" lies outside the bar`);
      if (r.left < -0.5 || r.right > width + 0.5) faults.push(`${barSelector}: "${name}" lies outside the window`);
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !(e === hit || e.contains(hit))) faults.push(`${barSelector}: "${name}" is covered by ${hit ? `${hit.tagName} ${hit.className}` : 'nothing'}`);
      if (e.classList.contains('disclaimer') && e.scrollWidth > e.clientWidth + 1) faults.push(`${barSelector}: the disclaimer is cut short`);
    }
    if (barSelector !== '.statusbar') continue;
    for (let i = 0; i < shown.length; i++) {
      for (let j = i + 1; j < shown.length; j++) {
        const p = shown[i].getBoundingClientRect();
        const q = shown[j].getBoundingClientRect();
        const dx = Math.min(p.right, q.right) - Math.max(p.left, q.left);
        const dy = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
        if (dx > 0.5 && dy > 0.5) faults.push(`${barSelector}: "${nameOf(shown[i])}" overlaps "${nameOf(shown[j])}"`);
      }
    }
  }
  return faults;
}

/** `barFaults` once the bars have settled (their size observers have run), or what is still wrong after `ms`. */
export async function settledBarFaults(page, ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    const faults = await page.evaluate(barFaults);
    if (!faults.length || Date.now() > end) return faults;
    await page.waitForTimeout(50);
  }
}
