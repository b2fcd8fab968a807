'use strict';
// What each rig says and sends: the records of its cairnrig-log.txt, and the transactions that
// crossed its proxy (decoded here from the raw bytes).
const fs = require('node:fs');
const path = require('node:path');
const { ethers } = require('./ethers.cjs');

const time = String.raw`(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:Z|[+-]\d\d:\d\d))`;
const hash = '(0x[0-9a-f]{64})';
const shapes = {
  submit: new RegExp(String.raw`^${time} submit epoch=(\d+) nonce=(\d+) diff=(\d+) tx=${hash} status=(\d+) gas=(\d+)$`),
  'submit-error': new RegExp(String.raw`^${time} submit-error epoch=(\d+) nonce=(\d+) diff=(\d+) err=(.+)$`),
  claim: new RegExp(String.raw`^${time} claim epochs=\[([0-9 ]*)\] tx=${hash} status=(\d+) gas=(\d+)$`),
  withdraw: new RegExp(String.raw`^${time} withdraw amount=(\d+) tx=${hash} status=(\d+) gas=(\d+)$`),
  openEpoch: new RegExp(String.raw`^${time} openEpoch epoch=(\d+) tx=${hash} gas=(\d+)$`),
  // A receipt the lane had returned, which a reorganisation took away again.
  reorg: new RegExp(String.raw`^${time} reorg tx=${hash} nonce=(\d+) block=(\d+)$`),
};

/// One line as a record: { kind, time, ...fields }, or null when it is no whole record.
function parseRecord(line) {
  for (const [kind, shape] of Object.entries(shapes)) {
    const m = line.match(shape);
    if (!m) continue;
    const at = m[1];
    switch (kind) {
      case 'submit':
        return { kind, at, epoch: m[2], nonce: m[3], diff: m[4], tx: m[5], status: Number(m[6]) };
      case 'submit-error':
        return { kind, at, epoch: m[2], nonce: m[3], diff: m[4], err: m[5] };
      case 'claim':
        return { kind, at, epochs: m[2] ? m[2].split(' ') : [], tx: m[3], status: Number(m[4]) };
      case 'withdraw':
        return { kind, at, amount: m[2], tx: m[3], status: Number(m[4]) };
      case 'reorg':
        return { kind, at, tx: m[2], nonce: Number(m[3]), block: Number(m[4]) };
      default:
        // Written only for an opening that succeeded.
        return { kind, at, epoch: m[2], tx: m[3], status: 1 };
    }
  }
  return null;
}

/// The rig's cairnrig-log.txt: { records, broken: [lines that are no whole record], endsWhole }.
function readRecords(dir) {
  let text = '';
  try {
    text = fs.readFileSync(path.join(dir, 'cairnrig-log.txt'), 'utf8');
  } catch {
    return { records: [], broken: [], endsWhole: true };
  }
  const lines = text.split('\n');
  const last = lines.pop();
  const records = [];
  const broken = [];
  for (const line of lines) {
    const r = parseRecord(line);
    if (r) records.push(r);
    else broken.push(line);
  }
  return { records, broken, endsWhole: last === '' };
}

/// The proxy's faultKinds (tests/support/fault_proxy.hpp) that the checker tells apart: a request
/// closed without an answer, and a broadcast answered with its hash but passed on to no node.
const answerDropped = 1;
const swallowedKind = 6;

/// What a node answered a broadcast: "hash" when it named the transaction, the node's error
/// message when it refused, "" when no answer came.
function broadcastAnswer(short, hash) {
  if (!short) return '';
  try {
    const doc = JSON.parse(short);
    if (typeof doc.result === 'string') return doc.result.toLowerCase() === hash ? 'hash' : doc.result;
    return doc.error ? String(doc.error.message || 'error') : '';
  } catch {
    return '';
  }
}

/// The rig's broadcasts at each of its endpoints, oldest first: { t, hash, nonce, gasPrice, data,
/// to, endpoint, forwarded, answerLost, swallowed, answer }. Every broadcast goes to every endpoint,
/// so one send is a broadcast per endpoint at about the same moment.
function readBroadcasts(proxy) {
  return proxy.broadcasts.map((b) => {
    const tx = ethers.Transaction.from(b.raw);
    return {
      t: b.t,
      hash: tx.hash,
      nonce: tx.nonce,
      gasPrice: tx.gasPrice,
      data: tx.data,
      to: (tx.to || '').toLowerCase(),
      endpoint: b.endpoint || 0,
      forwarded: b.forwarded,
      answerLost: b.forwarded && b.met === answerDropped,
      swallowed: !b.forwarded && b.met === swallowedKind,
      answer: broadcastAnswer(b.answer, tx.hash),
    };
  });
}

/// The rig's questions about one transaction, oldest first: { t, tx, receipt (a receipt query,
/// else whether a node knows it), answer: "null", "found" or "" for no result }.
function readLookups(proxy) {
  return (proxy.lookups || []).map((l) => ({ t: l.t, tx: l.tx.toLowerCase(), receipt: l.receipt, answer: l.answer }));
}

module.exports = { parseRecord, readRecords, readBroadcasts, readLookups };
