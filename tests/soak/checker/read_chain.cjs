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

/// Reads blocks `first`..latest. Returns { walletTxs, solutions, claims, withdrawals, head }, each
/// transaction as { hash, nonce, block, time, to, input, call, status, gasUsed }.
async function readChain(rpcUrl, { first, wallet, contracts }) {
  const provider = new ethers.JsonRpcProvider(rpcUrl, undefined, { staticNetwork: true, batchMaxCount: 1 });
  const send = (method, params) => provider.send(method, params);
  try {
    const head = Number(await send('eth_blockNumber', []));
    const numbers = Array.from({ length: head - first + 1 }, (_, i) => first + i);
    const blocks = await mapParallel(numbers, async (n) => {
      // A block the node does not give is asked for again a few times, then named: a chain that
      // lost part of its history cannot be checked, and says where.
      for (let tries = 1; ; tries++) {
        const block = await send('eth_getBlockByNumber', [ethers.toQuantity(n), true]);
        if (block) return block;
        if (tries === 5) throw new Error(`block ${n} (of ${first}..${head}) is missing from the chain`);
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
    });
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
