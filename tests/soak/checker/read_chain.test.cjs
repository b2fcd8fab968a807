'use strict';
// Reading the chain from a node that has lost a block's number: the block comes by its hash, and
// where the node gives it neither way, the wallet's transactions in it come by their receipts.
const assert = require('node:assert/strict');
const http = require('node:http');
const { test } = require('node:test');
const { readChain } = require('./read_chain.cjs');

const wallet = '0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266';
const contracts = { mining: '0x9a3ec0e1b0f1ae4c2b8f5e6d7c3a1b2c4d5e6f70', lots: '0x7e2d4b9c1a3f5e8d0b6c2a4f7e9d1c3b5a8f0e42' };
const q = (n) => `0x${n.toString(16)}`;
const hashOf = (kind, n) => `0x${kind}${n.toString(16).padStart(63, '0')}`;

/// Blocks 1 to 4 with one wallet transaction each; block 3 is given by number never, and by
/// hash only when `byHash`.
function node(byHash) {
  const tx = (n) => ({ hash: hashOf('a', n), from: wallet, to: contracts.mining, nonce: q(n - 1), input: '0x', blockNumber: q(n) });
  const block = (n) => ({ number: q(n), hash: hashOf('b', n), parentHash: hashOf('b', n - 1), timestamp: q(1000 + n), transactions: [tx(n)] });
  const answer = (method, params) => {
    if (method === 'eth_chainId') return '0x38';
    if (method === 'eth_blockNumber') return q(4);
    if (method === 'eth_getBlockByNumber') return Number(params[0]) === 3 ? null : block(Number(params[0]));
    if (method === 'eth_getBlockByHash') return byHash && params[0] === hashOf('b', 3) ? block(3) : null;
    if (method === 'eth_getLogs') return [];
    const n = Number(`0x${params[0].slice(-63)}`);
    if (method === 'eth_getTransactionReceipt') return { transactionHash: params[0], blockNumber: q(n), status: '0x1', gasUsed: '0x5208' };
    if (method === 'eth_getTransactionByHash') return tx(n);
    return null;
  };
  return http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const { id, method, params } = JSON.parse(body);
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({ jsonrpc: '2.0', id, result: answer(method, params) }));
    });
  });
}

test('a block the node no longer gives by number', async (t) => {
  for (const [label, byHash, time] of [
    ['comes by its hash', true, 1003],
    ['or its wallet transactions by their receipts, at the time of the block before', false, 1002],
  ])
    await t.test(label, async () => {
      const server = node(byHash);
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
      try {
        const url = `http://127.0.0.1:${server.address().port}`;
        const sent = [1, 2, 3, 4].map((n) => hashOf('a', n));
        const chain = await readChain(url, { first: 1, wallet, contracts, sent });
        assert.deepEqual(chain.walletTxs.map((tx) => [tx.nonce, tx.block]), [[0, 1], [1, 2], [2, 3], [3, 4]]);
        assert.equal(chain.walletTxs[2].time, time);
      } finally {
        server.close();
      }
    });
});
