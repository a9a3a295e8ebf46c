// Movie and picture files of the desktop suites read back as RGB frames by ffmpeg.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

// The codec, size and frames (w × h × 3 bytes each) of the first video stream of `file`.
export function decodeFrames(file) {
  const probe = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=codec_name,width,height', '-of', 'json', file], { encoding: 'utf8' });
  assert.equal(probe.status, 0, probe.stderr);
  const { codec_name: codec, width: w, height: h } = JSON.parse(probe.stdout).streams[0];
  const raw = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { maxBuffer: 1 << 30 });
  assert.equal(raw.status, 0, String(raw.stderr));
  const size = w * h * 3;
  const frames = [];
  for (let at = 0; at + size <= raw.stdout.length; at += size) frames.push(raw.stdout.subarray(at, at + size));
  return { codec, w, h, frames };
}
