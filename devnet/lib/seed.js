'use strict';
// Places a miner's work in many epochs of a running local chain at once, through the mining
// contract's operator-only seedWork, so tests of claiming need not mine every epoch. All
// transactions come from the operator: the miner's own nonce stays untouched.
const { ethers } = require('ethers');
const { compileContracts } = require('./compile');

// About 90,000 gas per epoch; 50 epochs keep a transaction well inside anvil's 30,000,000 block.
const chunk = 50;

/// Parses "0-129", "7" or "3,5,10-12" into the ascending list of distinct epochs; throws on
/// anything else.
function parseEpochs(text) {
  const epochs = new Set();
  for (const part of String(text).split(',')) {
    const m = part.match(/^(\d+)(?:-(\d+))?$/);
    if (!m) throw new Error(`--epochs takes numbers and ranges like 0-129 or 3,5,7-9, got "${text}"`);
    const [first, last] = [BigInt(m[1]), BigInt(m[2] ?? m[1])];
    if (last < first) throw new Error(`--epochs range ${part} runs backwards`);
    if (last - first >= 10000n) throw new Error(`--epochs range ${part} is longer than 10000 epochs`);
    for (let e = first; e <= last; e++) epochs.add(e);
  }
  return [...epochs].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/// The first moment at which `epoch` can be claimed on the chain `desc` describes.
function claimTime(desc, epoch) {
  const { genesis, epochLength, submissionGrace } = desc.parameters;
  return BigInt(genesis) + (BigInt(epoch) + 1n) * BigInt(epochLength) + BigInt(submissionGrace);
}

/// Books `work` for `account` in each of `epochs` on the chain `desc` (devnet/up's description).
/// With `ready`, chain time first moves on to the claim time of the last epoch, if it is not
/// there yet. The epoch under way is opened when nobody has, so that recent epochs can be seeded.
/// Returns { epochs, account, work, chainTime, transactions }.
async function seedWork(desc, { epochs, account = desc.devAccount, work, ready = false }) {
  if (!epochs.length) throw new Error('no epochs to seed');
  // Without the provider's 250 ms cache of identical requests: reads here repeat across a change.
  const provider = new ethers.JsonRpcProvider(desc.rpcUrl, undefined, {
    staticNetwork: true,
    pollingInterval: 100,
    cacheTimeout: -1,
  });
  try {
    const operator = await provider.getSigner(desc.operator);
    const pit = new ethers.Contract(desc.contracts.mining, compileContracts().QuarryPit.abi, operator);
    if (!(await pit.started())) throw new Error('mining has not started on this chain');
    const amount = BigInt(work ?? desc.parameters.minDifficultyFloor);
    const last = epochs[epochs.length - 1];

    if (ready) {
      const due = claimTime(desc, last);
      const now = BigInt((await provider.getBlock('latest')).timestamp);
      if (now < due) {
        await provider.send('evm_setNextBlockTimestamp', [Number(due)]);
        await provider.send('evm_mine', []);
      }
    }
    const { timestamp } = await provider.getBlock('latest');
    const { genesis, epochLength } = desc.parameters;
    const current = (BigInt(timestamp) - BigInt(genesis)) / BigInt(epochLength);
    const receipts = [];
    if (current > (await pit.lastOpenedEpoch())) receipts.push(await (await pit.openEpoch()).wait());
    const opened = await pit.lastOpenedEpoch();
    if (last > opened) throw new Error(`epoch ${last} has not begun (the last opened epoch is ${opened})`);

    for (let k = 0; k < epochs.length; k += chunk) {
      receipts.push(await (await pit.seedWork(epochs.slice(k, k + chunk), account, amount)).wait());
    }
    return {
      epochs,
      account: account.toLowerCase(),
      work: amount,
      chainTime: BigInt((await provider.getBlock('latest')).timestamp),
      transactions: receipts.length,
    };
  } finally {
    provider.destroy();
  }
}

module.exports = { claimTime, parseEpochs, seedWork };
