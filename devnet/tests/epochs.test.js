'use strict';
// Starting mining, opening epochs, and how the minimum difficulty follows the number of
// accepted proofs against targetSubmissions (at most a factor 4 per epoch, never below the floor).
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { ethers } = require('ethers');
const { findNonce, rejectsWith, startChain, travelTo } = require('./support/devnet');

const target = 2n;
let chain;
let pit;
let genesis;
let epochLength;

before(async () => {
  const options = ['--started', 'false', '--minDifficultyFloor', '1', '--targetSubmissions', String(target)];
  chain = await startChain(18548, options);
  ({ pit } = chain);
  ({ genesis, epochLength } = chain.desc.parameters);
});
after(async () => {
  await chain?.stop();
});

test('before the start nothing is open and proofs and openings revert with NotStarted()', async () => {
  assert.equal(await pit.started(), false);
  assert.equal(await pit.lastOpenedEpoch(), 0n);
  assert.deepEqual([...(await pit.epochState(0))], [ethers.ZeroHash, 0n, 0n, 0n, 0n]);
  await rejectsWith(pit.submit.staticCall(0, chain.address, 0, 1, 1), 'NotStarted()');
  await rejectsWith(pit.openEpoch.staticCall(), 'NotStarted()');
});

test('only the operator starts mining, which opens the epoch under way', async () => {
  await rejectsWith(pit.start.staticCall(), 'NotAuthorised()');
  const operator = await chain.provider.getSigner(chain.desc.operator);
  await (await pit.connect(operator).start()).wait();
  assert.equal(await pit.started(), true);
  const [challenge, minDiff, totalWork, submissions, reward] = await pit.epochState(0);
  assert.notEqual(challenge, ethers.ZeroHash);
  assert.deepEqual([minDiff, totalWork, submissions], [1n, 0n, 0n]);
  assert.equal(reward, BigInt(chain.desc.parameters.rewardPerEpoch));
  await rejectsWith(pit.openEpoch.staticCall(), 'EpochOutOfRange()');
});

// Sends `count` accepted proofs for `epoch` at its minimum difficulty, all in flight at once.
let searchFrom = 1n;
async function mine(epoch, count) {
  const [, minDiff] = await pit.epochState(epoch);
  const ben = chain.address;
  const sent = [];
  for (let k = 0; k < count; k++) {
    const { nonce } = await findNonce(pit, epoch, ben, minDiff, searchFrom);
    searchFrom = nonce + 1n;
    sent.push(await pit.submit(epoch, ben, 0, nonce, minDiff));
  }
  await Promise.all(sent.map((tx) => tx.wait()));
  const [, , , submissions] = await pit.epochState(epoch);
  assert.equal(submissions, BigInt(count));
}

async function openNext(epoch) {
  await travelTo(chain.provider, genesis + epoch * epochLength + 1);
  await (await pit.openEpoch()).wait();
  assert.equal(await pit.lastOpenedEpoch(), BigInt(epoch));
  const [challenge, minDiff] = await pit.epochState(epoch);
  return { challenge, minDiff };
}

test('the minimum difficulty follows submissions / target, capped and floored', async (t) => {
  const steps = [
    // [proofs in the epoch, the next epoch's minimum difficulty, why]
    [12, 4n, '12 proofs against 2 would be x6: capped at x4'],
    [4, 8n, '4 proofs against 2: x2'],
    [0, 2n, 'no proofs: a quarter'],
    [1, 1n, '1 proof against 2: half of 2'],
    [0, 1n, 'no proofs: a quarter of 1 is 0, held at the floor'],
  ];
  const challenges = new Set([(await pit.epochState(0))[0]]);
  for (const [k, [proofs, next, why]] of steps.entries()) {
    await t.test(why, async () => {
      await mine(k, proofs);
      const opened = await openNext(k + 1);
      assert.equal(opened.minDiff, next);
      challenges.add(opened.challenge);
    });
  }
  assert.equal(challenges.size, steps.length + 1, 'every epoch draws its own challenge');
});
