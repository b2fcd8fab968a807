'use strict';
// submit(): a proof that meets its difficulty is accepted and credited; every other case
// reverts with the custom error the miner names.
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { ethers } = require('ethers');
const { findNonce, rejectsWith, startChain, travelTo } = require('./support/devnet');

const floor = 3n;
const maxDifficulty = 2n ** 128n;
let chain;
let genesis;
let epochLength;

before(async () => {
  // Epochs of 60 s with 30 s of grace: epoch 1's window has closed by the time epoch 3 begins.
  const options = ['--minDifficultyFloor', String(floor), '--epochLength', '60', '--submissionGrace', '30'];
  chain = await startChain(18547, options);
  ({ genesis, epochLength } = chain.desc.parameters);
});
after(async () => {
  await chain?.stop();
});

// Each proof searches from above the last one found, so no nonce is reused by accident.
let searchFrom = 1n;
async function submitProof(epoch, difficulty) {
  const ben = chain.address;
  const { nonce } = await findNonce(chain.pit, epoch, ben, difficulty, searchFrom);
  searchFrom = nonce + 1n;
  const receipt = await (await chain.pit.submit(epoch, ben, 0, nonce, difficulty)).wait();
  return { nonce, receipt };
}

let accepted;
test('a proof meeting its difficulty is accepted and credited, under 1,200,000 gas', async (t) => {
  const { pit } = chain;
  accepted = await submitProof(0, floor);
  assert.equal(accepted.receipt.status, 1);
  t.diagnostic(`gas used by one submit: ${accepted.receipt.gasUsed}`);
  assert.ok(accepted.receipt.gasUsed < 1_200_000n, `submit used ${accepted.receipt.gasUsed} gas`);
  assert.equal(await pit.workOf(0, chain.address), floor);
  const [, , totalWork, submissions] = await pit.epochState(0);
  assert.equal(totalWork, floor);
  assert.equal(submissions, 1n);
});

test('submit reverts with the named custom error', async (t) => {
  const { pit } = chain;
  const ben = chain.address;
  const good = await findNonce(pit, 0, ben, floor, searchFrom);
  // At the highest difficulty a hit below the target has a chance of 2^-128; the nonce lies far
  // above every nonce the searches here reach, so it is no duplicate.
  const hopeless = 2n ** 63n + 5n;
  const hopelessHit = await pit.hitFor(await pit.jobHeader(0, ben, 0, maxDifficulty), hopeless, 0, await pit.tableSize());
  assert.ok(BigInt(hopelessHit) >= ethers.MaxUint256 / maxDifficulty);

  const cases = [
    ['DuplicateSolution()', 'the same epoch, beneficiary and nonce again', [0, ben, 0, accepted.nonce, floor]],
    ['DuplicateSolution()', 'the same nonce at another difficulty', [0, ben, 0, accepted.nonce, floor + 1n]],
    ['InsufficientWork()', 'a hit not below the target', [0, ben, 0, hopeless, maxDifficulty]],
    ['DifficultyOutOfRange()', 'below the epoch minimum', [0, ben, 0, good.nonce, floor - 1n]],
    ['DifficultyOutOfRange()', 'above 2^128', [0, ben, 0, good.nonce, maxDifficulty + 1n]],
    ['InvalidTip()', 'a non-zero uint16', [0, ben, 1, good.nonce, floor]],
    ['ZeroBeneficiary()', 'the zero address', [0, ethers.ZeroAddress, 0, good.nonce, floor]],
    ['EpochOutOfRange()', 'an epoch after the last opened one', [1, ben, 0, good.nonce, floor]],
  ];
  for (const [error, label, args] of cases) {
    await t.test(`${error}: ${label}`, () => rejectsWith(pit.submit.staticCall(...args), error));
  }
  await t.test('the good nonce itself passes', () => pit.submit.staticCall(0, ben, 0, good.nonce, floor));
});

test('an ended epoch still takes proofs during its grace', async () => {
  await travelTo(chain.provider, genesis + epochLength + 5);
  await (await chain.pit.openEpoch()).wait();
  assert.equal(await chain.pit.lastOpenedEpoch(), 1n);
  const { receipt } = await submitProof(0, floor);
  assert.equal(receipt.status, 1);
  assert.equal(await chain.pit.workOf(0, chain.address), 2n * floor);
});

test('after a skipped epoch: the skipped one is not open, closed windows refuse, the new one mines', async () => {
  const { pit, provider } = chain;
  const ben = chain.address;
  await travelTo(provider, genesis + 3 * epochLength + 5);
  await (await pit.openEpoch()).wait();
  assert.equal(await pit.lastOpenedEpoch(), 3n);

  await rejectsWith(pit.submit.staticCall(2, ben, 0, 1, floor), 'EpochNotOpen()');
  await rejectsWith(pit.submit.staticCall(1, ben, 0, 1, floor), 'SubmissionWindowClosed()');
  await rejectsWith(pit.submit.staticCall(0, ben, 0, 1, floor), 'SubmissionWindowClosed()');

  const { receipt } = await submitProof(3, floor);
  assert.equal(receipt.status, 1);
  assert.equal(await pit.workOf(3, ben), floor);
});
