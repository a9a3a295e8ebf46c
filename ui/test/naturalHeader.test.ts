import { describe, expect, it } from 'vitest';
import { utilities as metadataUtilities } from '@cornerstonejs/metadata';
import { readHeaderInfo, nativeLittleEndianSyntax, type HeaderInfo } from '../viewer/header';
import { inflateDeflatedFile, isDeflated } from '../viewer/deflated';
import { naturalFromDataSet } from '../viewer/naturalHeader';
import {
  IMPLICIT_LE,
  ctSlice,
  dcmjsFile,
  dcmtk,
  dcmtkFiles,
  gdcmconv,
  img2dcmFile,
  ownWriterFile,
  pydicomFile,
} from './fixtures/toolkits.mjs';

/** The metadata parser's own record of a file's bytes (dcmjs's async reader and the natural listener). */
const parserRecord = (metadataUtilities as unknown as { naturalizePart10Buffer(b: Uint8Array): Promise<unknown> })
  .naturalizePart10Buffer;

const u8 = (b: Buffer) => new Uint8Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength));

/** The bytes the loader hands the parser: the head up to native pixel data closing the file, else the whole file. */
function parserBytes(file: Uint8Array, h: HeaderInfo): Uint8Array {
  const px = h.pixelData;
  const native =
    px && !px.encapsulated && h.bitsAllocated >= 8 && nativeLittleEndianSyntax(h.transferSyntax) && px.dataOffset + px.length === file.length;
  return native ? file.subarray(0, px.start) : file;
}

/**
 * Where two records differ, or null: the same keys in the same order with the
 * same property flags (the listener's one-item objects carry hidden `0` and
 * `length`), the same primitive values (Object.is), buffers of the same kind
 * and bytes.
 */
function difference(a: unknown, b: unknown, at = '', seen = new Map<object, object>()): string | null {
  if (typeof a !== typeof b) return `${at}: ${typeof a} vs ${typeof b}`;
  if (typeof a === 'function') return null;
  if (typeof a !== 'object' || a === null || b === null) return Object.is(a, b) ? null : `${at}: ${String(a)} vs ${String(b)}`;
  const x = a as object;
  const y = b as object;
  if (seen.get(x) === y) return null;
  seen.set(x, y);
  if (Object.getPrototypeOf(x) !== Object.getPrototypeOf(y)) return `${at}: ${x.constructor?.name} vs ${y.constructor?.name}`;
  if (x instanceof ArrayBuffer || ArrayBuffer.isView(x)) {
    const bx = x instanceof ArrayBuffer ? new Uint8Array(x) : new Uint8Array(x.buffer, x.byteOffset, x.byteLength);
    const yy = y as ArrayBuffer | ArrayBufferView;
    const by = yy instanceof ArrayBuffer ? new Uint8Array(yy) : new Uint8Array(yy.buffer, yy.byteOffset, yy.byteLength);
    return bx.length === by.length && bx.every((v, i) => v === by[i]) ? null : `${at}: buffers differ`;
  }
  const kx = Reflect.ownKeys(x);
  const ky = Reflect.ownKeys(y);
  if (kx.map(String).join('|') !== ky.map(String).join('|')) return `${at}: keys ${kx.map(String)} vs ${ky.map(String)}`;
  for (const k of kx) {
    const dx = Object.getOwnPropertyDescriptor(x, k)!;
    const dy = Object.getOwnPropertyDescriptor(y, k)!;
    if (dx.enumerable !== dy.enumerable || dx.writable !== dy.writable || dx.configurable !== dy.configurable) {
      return `${at}.${String(k)}: property flags differ`;
    }
    const d = difference(dx.value, dy.value, `${at}.${String(k)}`, seen);
    if (d) return d;
  }
  return null;
}

const THAI = 'e0b8aae0b8a1e0b88ae0b8b2e0b8a2'; // สมชาย in UTF-8
const THAI_TIS620 = 'cac1aad2c2'; // สมชาย in TIS-620
const LATIN1 = '4dfc6c6c65725e48616e73'; // Müller^Hans

interface Fixture {
  name: string;
  bytes: () => Buffer;
  /** Whether the header read makes the record itself (else the parser is asked, as before). */
  fast: boolean;
  /** The parser refuses the file. */
  refused?: boolean;
}

const plainCt = () => ctSlice({ rows: 16, columns: 16 });
const dcmtkAll = (() => {
  let files: Record<string, Buffer> | undefined;
  return (name: string) => () => (files ??= dcmtkFiles())[name];
})();

const fixtures: Fixture[] = [
  { name: 'own writer: explicit VR, every VR, nested sequences, private and UN', bytes: () => ownWriterFile(), fast: true },
  { name: 'own writer: the same in implicit VR', bytes: () => ownWriterFile(IMPLICIT_LE), fast: true },
  { name: 'own writer: multi-frame native', bytes: () => ctSlice({ rows: 8, columns: 8, frames: 3 }), fast: true },
  { name: 'own writer: ISO_IR 100 name', bytes: () => ctSlice({ charset: 'ISO_IR 100', who: { name: 'M\u00fcller^Hans' } }), fast: true },
  ...[
    'DCMTK dump2dcm: UTF-8, undefined-length nested sequences, PN of three groups',
    'DCMTK dcmconv +ti: the same in implicit VR',
    'DCMTK dcmconv +td: the same deflated',
    'DCMTK dcmconv +e: explicit lengths of sequences and items',
    'DCMTK dcmodify: private creator and element added',
  ].map((name) => ({ name, bytes: dcmtkAll(name), fast: true })),
  { name: 'DCMTK dcmconv +tb: big endian (parser)', bytes: dcmtkAll('DCMTK dcmconv +tb: the same in big endian'), fast: false },
  { name: 'DCMTK img2dcm: secondary capture from a BMP', bytes: img2dcmFile, fast: true },
  { name: 'DCMTK dcmcjpls: JPEG-LS, one frame', bytes: () => dcmtk('dcmcjpls', ['+el'], plainCt()), fast: true },
  {
    name: 'DCMTK dcmcjpls: JPEG-LS, three frames',
    bytes: () => dcmtk('dcmcjpls', ['+el'], ctSlice({ rows: 8, columns: 8, frames: 3 })),
    fast: true,
  },
  { name: 'DCMTK dcmcrle: RLE, three frames', bytes: () => dcmtk('dcmcrle', [], ctSlice({ rows: 8, columns: 8, frames: 3 })), fast: true },
  { name: 'pydicom: ISO_IR 166 Thai', bytes: () => pydicomFile('ISO_IR 166', THAI_TIS620), fast: true },
  { name: 'pydicom: ISO 2022 IR 166 Thai', bytes: () => pydicomFile('|ISO 2022 IR 166', THAI_TIS620), fast: true },
  { name: 'pydicom: ISO 2022 IR 166 Thai, implicit VR', bytes: () => pydicomFile('ISO 2022 IR 166', THAI_TIS620, 'implicit'), fast: true },
  { name: 'pydicom: UTF-8 Thai', bytes: () => pydicomFile('ISO_IR 192', THAI), fast: true },
  { name: 'pydicom: no character set, Latin-1 bytes', bytes: () => pydicomFile('', LATIN1), fast: true },
  { name: 'pydicom: a character set the parser does not know (parser)', bytes: () => pydicomFile('ISO_IR 999', LATIN1), fast: false, refused: true },
  { name: 'pydicom: big endian (parser)', bytes: () => pydicomFile('ISO_IR 100', LATIN1, 'big'), fast: false },
  { name: 'GDCM gdcmconv --implicit', bytes: () => gdcmconv(['--implicit'], ownWriterFile()), fast: true },
  { name: 'GDCM gdcmconv --j2k: offset table, three frames', bytes: () => gdcmconv(['--j2k'], ctSlice({ rows: 8, columns: 8, frames: 3 })), fast: true },
  { name: 'dcmjs writer: Latin-1, multi-valued, two-item sequence, two frames', bytes: () => dcmjsFile(), fast: true },
  { name: 'dcmjs writer: implicit VR', bytes: () => dcmjsFile(IMPLICIT_LE), fast: true },
];

describe('the naturalized record built from the header read', () => {
  it.each(fixtures)('$name: the parser\'s record', async ({ bytes, fast, refused }) => {
    let file = u8(bytes());
    if (isDeflated(file)) file = (await inflateDeflatedFile(file))!;
    const h = readHeaderInfo(file)!;
    expect(h).not.toBeNull();
    const given = parserBytes(file, h);
    const built = naturalFromDataSet(h.dataSet!, given);
    expect(built !== null).toBe(fast);
    if (refused) {
      await expect(parserRecord(given)).rejects.toThrow();
      return;
    }
    const parsed = await parserRecord(given);
    if (built) expect(difference(built, parsed)).toBeNull();
  });

  it('a file whose data set runs past its end goes to the parser', () => {
    const file = u8(ownWriterFile());
    const h = readHeaderInfo(file)!;
    const head = file.subarray(0, h.pixelData!.start - 6);
    expect(naturalFromDataSet(h.dataSet!, head)).toBeNull();
  });
});
