// Video report objects in the real program, on the packages the set-up
// installs: each coding the viewer hands to the web view plays there. The
// streams are made by ffmpeg at test time; a study holding only the video
// opens it in the report panel.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from './desktop.mjs';
import { encapsulated, part10, patient } from '../../ui/test/fixtures/dicom.mjs';

const program = process.env.CALVORA;
const VIDEO_ENDOSCOPIC = '1.2.840.10008.5.1.4.1.1.77.1.1.1';
/** What the web view is asked before HEVC is handed to it. */
const HEVC_CODEC = 'video/mp4; codecs="hvc1.1.6.L93.B0"';

/** A 24-frame test picture encoded by ffmpeg, in a video object of transfer syntax 1.2.840.10008.1.2.4.{syntax}. */
function videoObject(dir, name, syntax, ffmpegArgs) {
  const stream = join(dir, `${name}.stream`);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=8', '-frames:v', '24', ...ffmpegArgs, stream]);
  const bytes = readFileSync(stream);
  const file = join(dir, `${name}.dcm`);
  writeFileSync(file, part10({
    sopClass: VIDEO_ENDOSCOPIC,
    sopInstance: `2.25.4566${syntax}`,
    transferSyntax: `1.2.840.10008.1.2.4.${syntax}`,
    elements: [...patient({ name: 'VIDEO^PLAYS', id: `45${syntax}` }), [0x0020000d, 'UI', `2.25.4567${syntax}`], [0x00280010, 'US', 120], [0x00280011, 'US', 160]],
    raw: encapsulated([bytes.subarray(0, 1000), bytes.subarray(1000)]),
  }));
  return file;
}

/** Opens `file` alone and answers what the report panel shows once its video has played on, or has failed. */
async function played(file) {
  const app = await Desktop.start(program, { args: [file] });
  try {
    await app.ready();
    await waitFor('the report panel', () => app.run(async () => !!document.querySelector('.report-panel')), 60000);
    let seen = null;
    await waitFor('the video to play on, or its note', async () => {
      seen = await app.run(async (codec) => {
        const v = document.querySelector('.report-panel video');
        const note = document.querySelector('.report-panel p')?.textContent ?? null;
        if (v && v.paused && v.readyState >= 2) v.play().catch(() => {});
        return { note, width: v?.videoWidth ?? 0, time: v?.currentTime ?? 0, hevc: document.createElement('video').canPlayType(codec) };
      }, HEVC_CODEC);
      return !!seen.note || seen.time > 0;
    }, 60000).catch(() => {});
    return seen;
  } finally {
    await app.stop();
  }
}

test('H.264 in MP4 and in a transport stream, and HEVC where the web view takes it, play in the report panel', async () => {
  const dir = mkdtempSync(join(homedir(), '.clv-desktop-video-'));
  try {
    const h264 = ['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-profile:v', 'high'];
    for (const [name, file] of [
      ['H.264 in MP4', videoObject(dir, 'h264-mp4', 102, [...h264, '-movflags', '+faststart', '-f', 'mp4'])],
      ['H.264 in a transport stream', videoObject(dir, 'h264-ts', 102, [...h264, '-f', 'mpegts'])],
    ]) {
      const seen = await played(file);
      assert.deepEqual({ note: seen?.note ?? null, width: seen?.width, playing: (seen?.time ?? 0) > 0 }, { note: null, width: 160, playing: true }, `${name}: ${JSON.stringify(seen)}`);
    }
    const hevc = await played(videoObject(dir, 'hevc-mp4', 107, ['-c:v', 'libx265', '-x265-params', 'log-level=error', '-tag:v', 'hvc1', '-pix_fmt', 'yuv420p', '-f', 'mp4']));
    if (hevc?.hevc) assert.deepEqual({ note: hevc.note, width: hevc.width, playing: hevc.time > 0 }, { note: null, width: 160, playing: true }, `HEVC: ${JSON.stringify(hevc)}`);
    else assert.equal(hevc?.note, 'วิดีโอนี้เป็น MPEG-2 หรือ HEVC (H.265) ซึ่งเครื่องนี้เล่นไม่ได้');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
