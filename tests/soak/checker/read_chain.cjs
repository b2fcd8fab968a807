'use strict';
// Everything the checker knows of the chain, read from the chain: the wallet's mined
// transactions with their receipts since the run began, and the contracts' events for it.
const { ethers } = require('./ethers.cjs');
const { mining, lots, callOf } = require('./contracts.cjs');

const parallel = 16;

/// Runs `work` over the items, `parallel` at a time, and returns the results in order.
async function mapParallel(items, work) {
  const out = new Array(items.length);
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await work(items[i]);
    }
  };
  await Promise.all(Array.from({ length: parallel }, lane));
  return out;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/// Block `n` with its transactions, asked for again a few times; one the node no longer gives by
/// number (anvil has lost a block's number after a rollback and its restarts) by its hash, which
/// the next block names as its parent. Null when neither comes.
async function blockAt(send, n, head) {
  for (let tries = 1; tries <= 5; tries++) {
    const block = await send('eth_getBlockByNumber', [ethers.toQuantity(n), true]);
    if (block) return block;
    await sleep(500);
  }
  const next = n < head ? await send('eth_getBlockByNumber', [ethers.toQuantity(n + 1), false]) : null;
  return next ? send('eth_getBlockByHash', [next.parentHash, true]) : null;
}

/// Blocks `missing` as far as the node still knows their transactions: those of `sent` (the
/// hashes the rigs broadcast) whose receipts name one, each block at the time of the one before.
async function fromReceipts(send, missing, sent, blocks) {
  const receipts = await mapParallel(sent, (hash) => send('eth_getTransactionReceipt', [hash]));
  const inMissing = receipts.filter((r) => r && missing.includes(Number(r.blockNumber)));
  const txs = await mapParallel(inMissing, (r) => send('eth_getTransactionByHash', [r.transactionHash]));
  return missing.map((n) => {
    const before = blocks.find((b) => b && Number(b.number) === n - 1);
    const transactions = txs.filter((tx) => tx && Number(tx.blockNumber) === n);
    console.error(`read_chain: block ${n} is not given by the node; ${transactions.length} wallet transactions found by their receipts`);
    return { number: ethers.toQuantity(n), timestamp: before ? before.timestamp : '0x0', transactions };
  });
}

/// Reads blocks `first`..latest. Returns { walletTxs, solutions, claims, withdrawals, head }, each
/// transaction as { hash, nonce, block, time, to, input, call, status, gasUsed }. `sent` are the
/// hashes the rigs broadcast: the wallet's transactions of a block the node no longer gives are
/// found among them.
async function readChain(rpcUrl, { first, wallet, contracts, sent = [] }) {
  const provider = new ethers.JsonRpcProvider(rpcUrl, undefined, { staticNetwork: true, batchMaxCount: 1 });
  const send = (method, params) => provider.send(method, params);
  try {
    const head = Number(await send('eth_blockNumber', []));
    const numbers = Array.from({ length: head - first + 1 }, (_, i) => first + i);
    const blocks = await mapParallel(numbers, (n) => blockAt(send, n, head));
    const missing = numbers.filter((n, i) => !blocks[i]);
    if (missing.length > 0) {
      const found = await fromReceipts(send, missing, sent, blocks);
      missing.forEach((n, i) => (blocks[n - first] = found[i]));
    }
    const mined = [];
    for (const b of blocks) {
      for (const tx of b.transactions) {
        if (tx.from.toLowerCase() !== wallet) continue;
        const to = (tx.to || '').toLowerCase();
        mined.push({
          hash: tx.hash,
          nonce: Number(tx.nonce),
          block: Number(b.number),
          time: Number(b.timestamp),
          to,
          input: tx.input,
          call: callOf(to, tx.input, contracts),
        });
      }
    }
    const receipts = await mapParallel(mined, (tx) => send('eth_getTransactionReceipt', [tx.hash]));
    mined.forEach((tx, i) => {
      tx.status = Number(receipts[i].status);
      tx.gasUsed = Number(receipts[i].gasUsed);
    });

    const walletTopic = ethers.zeroPadValue(wallet, 32);
    const logs = async (address, iface, event, topics) => {
      const found = await send('eth_getLogs', [
        {
          address,
          fromBlock: ethers.toQuantity(first),
          toBlock: ethers.toQuantity(head),
          topics: [iface.getEvent(event).topicHash, ...topics],
        },
      ]);
      return found.map((l) => ({ tx: l.transactionHash, args: iface.parseLog(l).args }));
    };
    const solutions = (await logs(contracts.mining, mining, 'SolutionAccepted', [null, walletTopic])).map((l) => ({
      tx: l.tx,
      epoch: Number(l.args.epoch),
      nonce: l.args.nonce.toString(),
    }));
    const claims = (await logs(contracts.mining, mining, 'RewardClaimed', [null, walletTopic])).map((l) => ({
      tx: l.tx,
      epoch: Number(l.args.epoch),
    }));
    const withdrawals = (await logs(contracts.lots, lots, 'Withdrawn', [walletTopic])).map((l) => ({
      tx: l.tx,
      amount: l.args.amount.toString(),
    }));
    const headTime = Number(blocks[blocks.length - 1].timestamp);
    return { walletTxs: mined, solutions, claims, withdrawals, head, headTime };
  } finally {
    provider.destroy();
  }
}

module.exports = { readChain };
