'use strict';
// The contract's jobHeader view must equal the job message the miner derives by itself:
// Keccak-256 over the ABI encoding of (jobDomain, chain ID, mining contract, epoch, challenge,
// beneficiary, uint16 0, difficulty). The expected values are derived here with ethers' own
// ABI coder and Keccak, independently of the contract, and one fixed case comes from the program.
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { ethers } = require('ethers');
const { compileContracts } = require('../lib/compile');
const { startChain } = require('./support/devnet');

const jobDomain = ethers.keccak256(ethers.toUtf8Bytes('Lodestake.v2.job'));
const types = ['bytes32', 'uint256', 'address', 'uint256', 'bytes32', 'address', 'uint16', 'uint256'];

function expectedHeader(chainId, contract, epoch, challenge, beneficiary, difficulty) {
  const words = [jobDomain, chainId, contract, epoch, challenge, beneficiary, 0, difficulty];
  return ethers.keccak256(ethers.AbiCoder.defaultAbiCoder().encode(types, words));
}

let chain;
before(async () => {
  chain = await startChain(18546, ['--minDifficultyFloor', '12345']);
});
after(async () => {
  await chain?.stop();
});

test('jobHeader of the open epoch matches the locally derived message', async (t) => {
  const { pit, desc } = chain;
  const [challenge, minDiff] = await pit.epochState(0);
  assert.notEqual(challenge, ethers.ZeroHash, 'the opened epoch has a challenge');
  assert.equal(minDiff, 12345n);
  const cases = [
    ['the epoch minimum difficulty', desc.devAccount, minDiff],
    ['no difficulty (zero word)', desc.devAccount, 0n],
    ['the highest difficulty, 2^128', desc.devAccount, 2n ** 128n],
    ['another beneficiary', '0x00000000000000000000000000000000000000ff', minDiff],
  ];
  for (const [label, beneficiary, difficulty] of cases) {
    await t.test(label, async () => {
      const want = expectedHeader(desc.chainId, desc.contracts.mining, 0, challenge, beneficiary, difficulty);
      assert.equal(await pit.jobHeader(0, beneficiary, 0, difficulty), want);
    });
  }
});

test('an epoch never opened enters the message with an all-zero challenge', async () => {
  const { pit, desc } = chain;
  const want = expectedHeader(desc.chainId, desc.contracts.mining, 7, ethers.ZeroHash, desc.devAccount, 5);
  assert.equal(await pit.jobHeader(7, desc.devAccount, 0, 5), want);
});

test('the raw eth_call result is exactly one 32-byte word', async () => {
  const { pit, provider, desc } = chain;
  const data = pit.interface.encodeFunctionData('jobHeader', [0, desc.devAccount, 0, 1]);
  const raw = await provider.call({ to: desc.contracts.mining, data });
  assert.equal(ethers.dataLength(raw), 32);
});

// Writes an epoch's challenge straight into the contract's storage (the first member of its
// record in the `epochs` mapping), so a message can be checked for inputs chosen in advance.
async function setChallenge(epoch, challenge) {
  const { slot } = compileContracts().QuarryPit.storage.find((v) => v.label === 'epochs');
  const coder = ethers.AbiCoder.defaultAbiCoder();
  const key = ethers.keccak256(coder.encode(['uint256', 'uint256'], [epoch, slot]));
  await chain.provider.send('anvil_setStorageAt', [chain.desc.contracts.mining, key, challenge]);
}

// The program's own jobHeader (src/mining) for chain 56, the built-in mining contract, epoch 4242,
// the development wallet, 0, difficulty 1000003 and the challenge below, printed by a one-off
// program linked against cairn_mining.
const programHeader = '0x4bacb6df39ed7dd4cf4ece34db7dacb48261c909601d1b1224cb1859961c7945';

test('a fixed case with a chosen challenge equals the program\'s own message', async () => {
  const { pit, desc } = chain;
  assert.equal(desc.chainId, 56);
  const epoch = 4242;
  const challenge = '0x00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff';
  const beneficiary = desc.devAccount;
  const difficulty = 1000003n;
  await setChallenge(epoch, challenge);
  assert.equal((await pit.epochState(epoch))[0], challenge);
  const want = expectedHeader(desc.chainId, desc.contracts.mining, epoch, challenge, beneficiary, difficulty);
  assert.equal(want, programHeader);
  assert.equal(await pit.jobHeader(epoch, beneficiary, 0, difficulty), programHeader);
});
