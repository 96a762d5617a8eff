// Decodes a batch of byte strings the way the WHATWG decode algorithm does in fatal mode,
// with one of the installed reference implementations; the differential decoder test
// compares its own answers with these. With "replacement" after the paths, the label's
// own decoder runs in replacement mode instead, without looking for a byte order mark.
//
//   node decode.mjs <text-encoding|@kayahr/text-encoding> <encoding label> <input> <output> [replacement]
//
// Input: records of a u32 little-endian length and that many bytes. Output: per record one
// byte (1 decoded, 0 malformed), then a u32 little-endian length and the UTF-8 text.

import { createRequire } from 'module';
import { readFileSync, writeFileSync } from 'fs';
import { dirname, join } from 'path';
import { fileURLToPath } from 'url';

const [library, label, input_path, output_path, mode] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, 'package.json'));

let TextDecoder;
if (library === 'text-encoding') TextDecoder = require('text-encoding').TextDecoder;
else if (library === '@kayahr/text-encoding') TextDecoder = (await import('@kayahr/text-encoding')).TextDecoder;
else throw new Error(`unknown library ${library}`);

const decoders = {
  legacy: new TextDecoder(label, { fatal: true }),
  'utf-8': new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }),
  'utf-16le': new TextDecoder('utf-16le', { fatal: true, ignoreBOM: true }),
  'utf-16be': new TextDecoder('utf-16be', { fatal: true, ignoreBOM: true }),
};

const replacing = mode === 'replacement' ? new TextDecoder(label, { fatal: false, ignoreBOM: true }) : null;

// The BOM sniff of the decode algorithm: a mark picks the encoding and is dropped.
function decode(bytes) {
  if (replacing) return replacing.decode(bytes);
  if (bytes.length >= 3 && bytes[0] === 0xEF && bytes[1] === 0xBB && bytes[2] === 0xBF) return decoders['utf-8'].decode(bytes.subarray(3));
  if (bytes.length >= 2 && bytes[0] === 0xFF && bytes[1] === 0xFE) return decoders['utf-16le'].decode(bytes.subarray(2));
  if (bytes.length >= 2 && bytes[0] === 0xFE && bytes[1] === 0xFF) return decoders['utf-16be'].decode(bytes.subarray(2));
  return decoders.legacy.decode(bytes);
}

const input = readFileSync(input_path);
const chunks = [];
for (let position = 0; position < input.length;) {
  const length = input.readUInt32LE(position);
  position += 4;
  const bytes = new Uint8Array(input.buffer, input.byteOffset + position, length);
  position += length;
  let text = null;
  try {
    text = decode(bytes);
  } catch (error) {
    if (!(error instanceof TypeError)) throw error;
  }
  const encoded = text === null ? Buffer.alloc(0) : Buffer.from(text, 'utf8');
  const head = Buffer.alloc(5);
  head[0] = text === null ? 0 : 1;
  head.writeUInt32LE(encoded.length, 1);
  chunks.push(head, encoded);
}
writeFileSync(output_path, Buffer.concat(chunks));
