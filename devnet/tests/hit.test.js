'use strict';
// The contract's hit function must reproduce the published Autolykos v2 vector and the
// program's embedded vector file bit for bit: a difference in any byte order makes every
// proof fail on chain.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { testDataJson } = require('../lib/reference');
const { startChain } = require('./support/devnet');

const published = testDataJson('autolykos2-ergo-614400.json');
const embedded = JSON.parse(
  fs.readFileSync(path.join(__dirname, '..', '..', 'src', 'pow', 'vectors.json'), 'utf8'),
).vectors;

let chain;
before(async () => {
  chain = await startChain(18545);
});
after(async () => {
  await chain?.stop();
});

test('the vector sets cover the edge cases the contract must agree on', () => {
  assert.ok(embedded.some((v) => (v.n & (v.n - 1)) !== 0), 'a table size that is not a power of two');
  assert.ok(embedded.some((v) => BigInt(v.nonce) === 2n ** 64n - 1n), 'nonce 2^64 - 1');
});

for (const v of [{ ...published, label: `published ${published.label}` }, ...embedded]) {
  test(`hitFor reproduces ${v.label} (n ${v.n}, height ${v.height}, nonce ${v.nonce})`, async () => {
    assert.equal(await chain.pit.hitFor(v.msg, BigInt(v.nonce), v.height, v.n), v.hit);
  });
}
