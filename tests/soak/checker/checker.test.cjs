'use strict';
// The chain checker on runs made up here: each check fails on the fault it exists for, and the
// figures come out as computed by hand.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { mining, lots, callOf } = require('./contracts.cjs');
const { parseRecord } = require('./records.cjs');
const { allVerdicts } = require('./verdicts.cjs');
const { slopePerHour, proofWaits } = require('./figures.cjs');
const { lostTransactions } = require('./lane.cjs');

const wallet = '0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266';
const contracts = { mining: '0x9a3ec0e1b0f1ae4c2b8f5e6d7c3a1b2c4d5e6f70', lots: '0x7e2d4b9c1a3f5e8d0b6c2a4f7e9d1c3b5a8f0e42' };
const hash = (n) => `0x${n.toString(16).padStart(64, '0')}`;
const submitData = (epoch, nonce) => mining.encodeFunctionData('submit', [epoch, wallet, 0, nonce, 1000]);
const gwei = 1000000000n;
/// One send of proof `n` by a rig at `t`: a broadcast at each of its two endpoints, both taken.
const send = (t, n, extra = {}) =>
  [0, 1].map((endpoint) => ({
    t: t + endpoint * 0.01,
    hash: hash(n),
    nonce: n,
    gasPrice: gwei,
    data: submitData(5, n),
    to: contracts.mining,
    endpoint,
    forwarded: true,
    answerLost: false,
    swallowed: false,
    answer: 'hash',
    ...extra,
  }));
/// The lane's receipt polls for transaction `n` every 1.5 s from `from` to `to`, answered null,
/// and the one that found it at `to` when `found`.
const polls = (n, from, to, found = true) => {
  const out = [];
  for (let t = from; t < to; t += 1.5) out.push({ t, tx: hash(n), receipt: true, answer: 'null' });
  if (found) out.push({ t: to, tx: hash(n), receipt: true, answer: 'found' });
  return out;
};

/// A run in which nothing went wrong, with `change` applied: rig A sent proof 5/1 and recorded
/// it, and both rigs mined at the same rate per processor-second before and after the faults.
function context(change = (c) => c) {
  const tx = (n, data, extra = {}) => ({
    hash: hash(n),
    nonce: n,
    block: 100 + n,
    time: 1100 + n,
    to: contracts.mining,
    input: data,
    call: callOf(contracts.mining, data, contracts),
    status: 1,
    ...extra,
  });
  const samples = [];
  for (const rig of ['A', 'B'])
    for (let t = 0; t <= 400; t += 10) samples.push({ rig, life: 1, t, cpuSeconds: t / 2, found: 0, stale: 0, mining: true });
  const rate = (t) => ({ t, life: 1, cpuSeconds: t / 2, avgRate: 1e6 });
  const ctx = {
    wallet,
    contracts,
    run: {
      chain: { parameters: { genesis: 0, epochLength: 60, submissionGrace: 30 } },
      startedAtUnix: 1000,
      faultsEnded: 300,
      endedAt: 400,
      samples,
      rateBefore: { A: rate(100), B: rate(100) },
      rateAfter: { A: rate(390), B: rate(390) },
      kills: [],
      finalFiles: [],
      stops: [
        { rig: 'A', exit: 0, seconds: 1.5 },
        { rig: 'B', exit: 0, seconds: 0.4 },
      ],
      faults: [{ kind: 'stall', injected: true }],
      expectedKinds: ['stall'],
      poolGaps: [],
    },
    chain: { walletTxs: [tx(1, submitData(5, 1))], claims: [] },
    rigs: {
      A: {
        records: [{ kind: 'submit', epoch: '5', nonce: '1', diff: '1000', tx: hash(1), status: 1, at: '1970-01-01T00:17:30Z' }],
        broken: [],
        endsWhole: true,
        broadcasts: [...send(50, 1), ...send(340, 8)],
        lookups: [...polls(1, 50.5, 52), ...polls(8, 340.5, 342)],
      },
      B: { records: [], broken: [], endsWhole: true, broadcasts: send(345, 9), lookups: polls(9, 345.5, 347) },
    },
    removedByReorg: new Set(),
    sentBy: (h) => (h === hash(1) ? ['A'] : h === hash(9) ? ['B'] : ['A']),
    firstSent: (rig, h) => Number(BigInt(h)),
    epochAt: (time) => Math.floor(time / 60),
    tx,
  };
  // A proof of each rig's after the faults: both mine on.
  ctx.chain.walletTxs.push(tx(8, submitData(6, 8), { time: 1350 }), tx(9, submitData(6, 9), { time: 1350 }));
  change(ctx);
  ctx.txByHash = new Map(ctx.chain.walletTxs.map((t) => [t.hash, t]));
  return ctx;
}
const failing = (verdicts) => Object.entries(verdicts).filter(([, v]) => !v.pass).map(([name]) => name);

test('a run without faults passes every check', () => {
  assert.deepEqual(failing(allVerdicts(context())), []);
});

test('each check fails on its fault', async (t) => {
  const cases = [
    ['a record whose transaction carries another nonce', 'recordsOnChain', (c) => (c.rigs.A.records[0].nonce = '2')],
    ['a record whose transaction reverted', 'recordsOnChain', (c) => (c.chain.walletTxs[0].status = 0)],
    ['a record whose transaction is not on chain', 'recordsOnChain', (c) => (c.rigs.A.records[0].tx = hash(3))],
    ['a proof mined twice', 'duplicates', (c) => c.chain.walletTxs.push(c.tx(2, submitData(5, 1)))],
    [
      'one rig claiming the same epochs twice within its receipt wait',
      'duplicates',
      (c) => {
        const data = mining.encodeFunctionData('claimMany', [[3, 4], wallet]);
        for (const n of [20, 21]) c.chain.walletTxs.push(c.tx(n, data));
      },
    ],
    ['an epoch credited twice', 'epochsClaimedOnce', (c) => c.chain.claims.push({ epoch: 3, tx: hash(1) }, { epoch: 3, tx: hash(2) })],
    [
      'a transaction queued behind a gap for 100 s',
      'nonceGaps',
      (c) => (c.run.poolGaps = Array.from({ length: 100 }, (_, i) => ({ t: 50 + i, queued: [7] }))),
    ],
    [
      'keys.dat that no longer opens after a kill',
      'filesAfterKills',
      (c) => c.run.kills.push({ rig: 'A', t: 60, files: { keysDecode: false, configDecode: true, logWhole: true, problems: ['x'] } }),
    ],
    ['a cut line in cairnrig-log.txt', 'filesAfterKills', (c) => (c.rigs.B.endsWhole = false)],
    ['a rig mining 6 % slower per processor-second', 'minesAfterFaults', (c) => (c.run.rateAfter.A.avgRate = 0.94e6)],
    [
      'a rig 6 % slower while the other got 10 % faster',
      'minesAfterFaults',
      (c) => Object.assign(c.run.rateAfter, { A: { ...c.run.rateAfter.A, avgRate: 0.94e6 }, B: { ...c.run.rateAfter.B, avgRate: 1.1e6 } }),
    ],
    [
      'both rigs mining 20 % slower per processor-second',
      'minesAfterFaults',
      (c) => (c.run.rateAfter.A.avgRate = c.run.rateAfter.B.avgRate = 0.8e6),
    ],
    [
      'a rig whose device stopped searching',
      'minesAfterFaults',
      (c) => c.run.samples.filter((s) => s.rig === 'B' && s.t > 330).forEach((s) => (s.mining = false)),
    ],
    ['a rig with no proof after the faults', 'minesAfterFaults', (c) => c.chain.walletTxs.pop()],
    ['a fault kind never injected', 'everyFaultKind', (c) => (c.run.faults[0].injected = false)],
    ['a rig that ran on past SIGTERM', 'stopsCleanly', (c) => Object.assign(c.run.stops[0], { exit: null, seconds: 20 })],
    ['a rig that took 8 s to stop', 'stopsCleanly', (c) => (c.run.stops[1].seconds = 8)],
    ['a rig that exited 1', 'stopsCleanly', (c) => (c.run.stops[1].exit = 1)],
    ['a rig never stopped', 'stopsCleanly', (c) => c.run.stops.pop()],
    [
      'a transaction dropped from the pool that the lane waited on for three minutes',
      'lostTransactions',
      (c) => {
        c.run.faults.push({ kind: 'transaction dropped from the pool', target: 'A', injected: true, dropped: [{ tx: hash(3), t: 100.5 }] });
        c.rigs.A.broadcasts.push(...send(100, 3), ...send(281, 4));
        c.rigs.A.lookups.push(...polls(3, 101, 280, false), ...polls(4, 281.5, 283));
        c.chain.walletTxs.push(c.tx(4, submitData(5, 4)));
      },
    ],
    [
      'a proof a reorganisation took while the lane sat on another for three minutes',
      'lostTransactions',
      (c) => {
        c.run.faults.push({ kind: 'reorg of 1 block', target: 'chain', injected: true, changedAt: 60, removedTxs: [hash(1)] });
        c.removedByReorg.add(hash(1));
        // The devices find on; the lane gives the proof back only at 250.
        c.run.samples.filter((s) => s.rig === 'A' && s.t >= 70).forEach((s) => (s.found = 1));
        c.rigs.A.broadcasts.push(...send(250, 1));
      },
    ],
    [
      'a broadcast never mined that the lane waited on for three minutes',
      'lostTransactions',
      (c) => {
        c.rigs.A.broadcasts.push(...send(100, 5), ...send(281, 6));
        c.rigs.A.lookups.push(...polls(5, 100.5, 280, false), ...polls(6, 281.5, 283));
        c.chain.walletTxs.push(c.tx(6, submitData(5, 6)));
      },
    ],
    [
      'a proof taken off the chain after its next was sent, that one queued behind it for three minutes',
      'lostTransactions',
      (c) => {
        // Proof 1 mined (its receipt returned at 52), proof 2 sent at 55 on the next nonce; the
        // reorganisation at 56 takes proof 1, proof 2 waits behind the gap, given again at 70, until
        // the lane gives it up at 235 and looks again: proof 1 is gone, too late to send.
        c.run.faults.push({ kind: 'reorg of 1 block', target: 'chain', injected: true, changedAt: 56, removedTxs: [hash(1)] });
        c.removedByReorg.add(hash(1));
        c.chain.walletTxs.shift();
        c.run.samples.filter((s) => s.rig === 'A' && s.t >= 60).forEach((s) => (s.found = (s.t - 50) / 10));
        c.rigs.A.broadcasts.push(...send(55, 2), ...send(70, 2), ...send(236, 3));
        c.rigs.A.lookups.push(...polls(2, 55.5, 235, false), { t: 235.5, tx: hash(1), receipt: true, answer: 'null' }, ...polls(3, 236.5, 238));
        c.chain.walletTxs.push(c.tx(2, submitData(5, 2)), c.tx(3, submitData(5, 3)));
        c.rigs.A.records.push({ kind: 'reorg', at: '1970-01-01T00:20:35Z', tx: hash(1), nonce: 1, block: 101 });
      },
    ],
    ['a proof signed above the gas price ceiling', 'gasCeiling', (c) => (c.rigs.A.broadcasts[0].gasPrice = 5000n * gwei)],
    [
      'a ruinous gas quote the rig mined on through',
      'gasCeiling',
      (c) => c.run.faults.push({ kind: 'gas price quoted at 5000 gwei, then 1 wei', target: 'A', injected: true, begin: 100, end: 190 }),
    ],
    [
      'a swallowed broadcast that another endpoint took and that never landed',
      'swallowedBroadcasts',
      (c) => {
        const [swallowed, taken] = send(100, 7);
        c.rigs.A.broadcasts.push({ ...swallowed, forwarded: false, swallowed: true }, taken);
      },
    ],
    [
      'a swallowed broadcast that landed 30 s later',
      'swallowedBroadcasts',
      (c) => {
        const [swallowed, taken] = send(100, 7);
        c.rigs.A.broadcasts.push({ ...swallowed, forwarded: false, swallowed: true }, taken);
        c.rigs.A.lookups.push(...polls(7, 100.5, 130));
        c.chain.walletTxs.push(c.tx(7, submitData(5, 7)));
      },
    ],
    [
      'a reorg record of a transaction no reorganisation removed',
      'reorgsExplained',
      (c) => c.rigs.A.records.push({ kind: 'reorg', at: '1970-01-01T00:18:00Z', tx: hash(1), nonce: 1, block: 101 }),
    ],
    [
      'a proof taken off the chain that its rig never noticed, three transactions later',
      'reorgsExplained',
      (c) => {
        c.run.faults.push({ kind: 'reorg of 1 block', target: 'chain', injected: true, changedAt: 60, removedTxs: [hash(1)] });
        c.removedByReorg.add(hash(1));
        c.chain.walletTxs.shift();
        for (const n of [11, 12]) {
          c.rigs.A.broadcasts.push(...send(60 + n, n));
          c.chain.walletTxs.push(c.tx(n, submitData(5, n)));
        }
      },
    ],
  ];
  for (const [label, check, change] of cases)
    await t.test(label, () => assert.deepEqual(failing(allVerdicts(context(change))), [check]));
});

test('what the checks let pass', async (t) => {
  await t.test('a record whose transaction a reorganisation removed is counted, not failed', () => {
    const v = allVerdicts(
      context((c) => {
        c.chain.walletTxs.shift();
        c.removedByReorg.add(hash(1));
      }),
    );
    assert.equal(v.recordsOnChain.pass, true);
    assert.equal(v.recordsOnChain.removedByReorg, 1);
  });
  await t.test('a transaction dropped from the pool and given to the nodes again 5.5 s later', () => {
    const v = allVerdicts(
      context((c) => {
        c.run.faults.push({ kind: 'transaction dropped from the pool', target: 'A', injected: true, dropped: [{ tx: hash(3), t: 100.5 }] });
        c.rigs.A.broadcasts.push(...send(100, 3), ...send(106, 3));
        c.rigs.A.lookups.push(...polls(3, 101, 107));
        c.chain.walletTxs.push(c.tx(3, submitData(5, 3)));
      }),
    );
    assert.deepEqual(failing(v), []);
    assert.equal(v.lostTransactions.dropped, 1);
    assert.equal(Number(v.lostTransactions.longest.seconds.toFixed(1)), 5.5);
    assert.equal(v.lostTransactions.longest.endedBy, 'rebroadcast');
  });
  await t.test('a proof taken off the chain while its lane was idle, sent again with its next solution and recorded', () => {
    const v = allVerdicts(
      context((c) => {
        c.run.faults.push({ kind: 'reorg of 1 block', target: 'chain', injected: true, changedAt: 60, removedTxs: [hash(1)] });
        c.removedByReorg.add(hash(1));
        // Nothing found until 200; its try, the look back and the same bytes again at 201.
        c.run.samples.filter((s) => s.rig === 'A' && s.t >= 210).forEach((s) => (s.found = 1));
        c.rigs.A.broadcasts.push(...send(201, 1));
        c.rigs.A.records.push(
          { kind: 'reorg', at: '1970-01-01T00:20:01Z', tx: hash(1), nonce: 1, block: 101 },
          { kind: 'submit', epoch: '5', nonce: '1', diff: '1000', tx: hash(1), status: 1, at: '1970-01-01T00:20:03Z' },
        );
      }),
    );
    assert.deepEqual(failing(v), []);
    assert.equal(Number(v.lostTransactions.longest.seconds.toFixed(1)), 1);
    assert.deepEqual(
      [v.reorgsExplained.recorded, v.reorgsExplained.removedProofs, v.reorgsExplained.minedAgain],
      [1, 1, 1],
    );
  });
  await t.test('a broadcast the other rig beat to its nonce, and the next one signed at once', () => {
    const v = allVerdicts(
      context((c) => {
        c.rigs.A.broadcasts.push(...send(100, 5, { answer: 'nonce too low' }), ...send(100.4, 6));
        c.rigs.A.lookups.push({ t: 100.2, tx: hash(5), receipt: true, answer: 'null' }, ...polls(6, 100.5, 102));
        c.chain.walletTxs.push(c.tx(6, submitData(5, 6)));
      }),
    );
    assert.deepEqual(failing(v), []);
    assert.equal(v.lostTransactions.unmined, 1);
  });
  await t.test('a swallowed broadcast that landed through the other endpoint, and a paused ruinous quote', () => {
    const v = allVerdicts(
      context((c) => {
        const [swallowed, taken] = send(100, 7);
        c.rigs.A.broadcasts.push({ ...swallowed, forwarded: false, swallowed: true }, taken);
        c.rigs.A.lookups.push(...polls(7, 100.5, 102));
        c.chain.walletTxs.push(c.tx(7, submitData(5, 7)));
        c.run.faults.push({ kind: 'gas price quoted at 5000 gwei, then 1 wei', target: 'A', injected: true, begin: 200, end: 290 });
        c.run.samples.filter((s) => s.rig === 'A' && s.t >= 260 && s.t <= 290).forEach((s) => (s.paused = true));
      }),
    );
    assert.deepEqual(failing(v), []);
    assert.equal(v.swallowedBroadcasts.landed, 1);
    assert.equal(v.gasCeiling.quotes, 1);
  });
  await t.test('a swallowed broadcast the chain could not mine for a while: the while is not the lane\'s', () => {
    const v = allVerdicts(
      context((c) => {
        // Swallowed at 100. The chain holds its blocks from 100 to 103 and then takes nonce 6 away,
        // mined again at 108; from 110 to 128 the base fee stands above its price. Landed at 133:
        // 33 s, of which 7 s were the lane's.
        const [swallowed, taken] = send(100, 7);
        c.rigs.A.broadcasts.push({ ...swallowed, forwarded: false, swallowed: true }, taken, ...send(104, 6));
        c.run.faults.push(
          { kind: 'reorg of 1 block', target: 'chain', injected: true, changedAt: 103, heldSeconds: 3, removedTxs: [hash(6)] },
          { kind: 'base fee raised and lowered', target: 'chain', injected: true, begin: 110, end: 128, raisedToWei: '50000000000' },
        );
        c.rigs.A.lookups.push(...polls(6, 104.5, 108), ...polls(7, 100.5, 133));
        c.chain.walletTxs.push(c.tx(6, submitData(5, 6)), c.tx(7, submitData(5, 7)));
      }),
    );
    assert.equal(v.swallowedBroadcasts.pass, true, v.swallowedBroadcasts.failures.join('; '));
    assert.equal(Number(v.swallowedBroadcasts.longestSeconds.toFixed(1)), 7);
  });
  await t.test('a swallowed broadcast mined through the other endpoint, then taken away by a reorganisation', () => {
    const v = allVerdicts(
      context((c) => {
        const [swallowed, taken] = send(100, 7);
        c.rigs.A.broadcasts.push({ ...swallowed, forwarded: false, swallowed: true }, taken);
        c.removedByReorg.add(hash(7));
      }),
    );
    assert.equal(v.swallowedBroadcasts.pass, true, v.swallowedBroadcasts.failures.join('; '));
    assert.equal(v.swallowedBroadcasts.takenAway, 1);
  });
  await t.test('a proof taken off the chain, recorded so, and mined again after its window closed: reverted', () => {
    const v = allVerdicts(
      context((c) => {
        c.run.faults.push({ kind: 'reorg of 1 block', target: 'chain', injected: true, changedAt: 60, removedTxs: [hash(1)] });
        c.removedByReorg.add(hash(1));
        c.chain.walletTxs[0].status = 0;
        c.rigs.A.records.push({ kind: 'reorg', at: '1970-01-01T00:18:00Z', tx: hash(1), nonce: 1, block: 101 });
      }),
    );
    assert.equal(v.recordsOnChain.pass, true, v.recordsOnChain.failures.join('; '));
    assert.equal(v.recordsOnChain.removedByReorg, 1);
  });
  await t.test('the same claim from both rigs is a race, not a duplicate', () => {
    const v = allVerdicts(
      context((c) => {
        const data = mining.encodeFunctionData('claimMany', [[3], wallet]);
        c.chain.walletTxs.push(c.tx(40, data, { hash: hash(9) }));
        c.chain.walletTxs.push(c.tx(41, data, { hash: hash(1) }));
      }),
    );
    assert.equal(v.duplicates.pass, true);
    assert.equal(v.duplicates.racesBetweenRigs.length, 1);
  });
  await t.test('a gap of 30 s, and the same nonce queued again later, are two short gaps', () => {
    const gaps = [...Array.from({ length: 30 }, (_, i) => ({ t: i, queued: [7] })), { t: 200, queued: [7] }];
    const v = allVerdicts(context((c) => (c.run.poolGaps = gaps)));
    assert.equal(v.nonceGaps.pass, true);
    assert.equal(v.nonceGaps.episodes, 2);
    assert.equal(v.nonceGaps.longestSeconds, 30);
  });
  await t.test('both rigs 10 % slower per processor-second: the machine, not the rigs', () => {
    const v = allVerdicts(context((c) => (c.run.rateAfter.A.avgRate = c.run.rateAfter.B.avgRate = 0.9e6)));
    assert.equal(v.minesAfterFaults.pass, true, JSON.stringify(v.minesAfterFaults));
    assert.equal(Number(v.minesAfterFaults.machine.toFixed(2)), 0.9);
  });
  await t.test('a rig 40 % faster after the faults fails neither rig', () => {
    const v = allVerdicts(context((c) => (c.run.rateAfter.A.avgRate = 1.4e6)));
    assert.equal(v.minesAfterFaults.pass, true, JSON.stringify(v.minesAfterFaults));
    assert.equal(Number(v.minesAfterFaults.rigs.B.calibrated.toFixed(2)), 1);
  });
  await t.test('a rig 4 % slower per wall-second because it had 4 % less processor passes', () => {
    const v = allVerdicts(
      context((c) => {
        c.run.rateAfter.A.avgRate = 0.96e6;
        c.run.rateAfter.A.cpuSeconds = 195 - 0.04 * 30;
        for (const s of c.run.samples) if (s.rig === 'A' && s.t === 330) s.cpuSeconds = 165;
      }),
    );
    assert.equal(v.minesAfterFaults.rigs.A.pass, true, JSON.stringify(v.minesAfterFaults.rigs.A));
  });
});

test('records are read whole or not at all', () => {
  const at = '2026-12-16T00:20:41Z';
  const tx = hash(5);
  assert.deepEqual(parseRecord(`${at} submit epoch=181 nonce=49 diff=20000000 tx=${tx} status=1 gas=642479`), {
    kind: 'submit', at, epoch: '181', nonce: '49', diff: '20000000', tx, status: 1,
  });
  assert.deepEqual(parseRecord(`${at} claim epochs=[30 31 32] tx=${tx} status=0 gas=287961`).epochs, ['30', '31', '32']);
  assert.equal(parseRecord(`${at} withdraw amount=294000000000000000000 tx=${tx} status=1 gas=59292`).amount, '294000000000000000000');
  assert.equal(parseRecord(`${at} openEpoch epoch=181 tx=${tx} gas=134872`).status, 1);
  assert.deepEqual(parseRecord(`${at} reorg tx=${tx} nonce=49 block=912`), { kind: 'reorg', at, tx, nonce: 49, block: 912 });
  assert.equal(parseRecord(`${at} reorg tx=${tx} nonce=49`), null);
  assert.equal(parseRecord(`${at} submit-error epoch=1 nonce=2 diff=3 err=交易 0xab 3 分钟内没有上链`).kind, 'submit-error');
  assert.equal(parseRecord(`${at} submit epoch=181 nonce=49 diff=20000000 tx=${tx} status=1 ga`), null);
  assert.equal(parseRecord(`${at.slice(0, 10)}`), null);
  assert.equal(lots.encodeFunctionData('withdraw', [1, wallet]).slice(0, 10), lots.getFunction('withdraw').selector);
});

test('proofs stale behind a lost transaction, counted by hand', () => {
  const ctx = context((c) => {
    c.rigs.A.broadcasts.push(...send(100, 5), ...send(200, 6));
    c.rigs.A.lookups.push(...polls(5, 100.5, 199, false), ...polls(6, 200.5, 202));
    c.chain.walletTxs.push(c.tx(6, submitData(5, 6)));
    const found = [0, 0, 1, 2, 3, 3, 3];
    c.run.samples = [95, 110, 150, 190, 191, 205, 300].map((t, i) => ({ rig: 'A', life: 1, t, found: found[i], stale: t >= 205 ? 1 : 0 }));
  });
  const v = lostTransactions(ctx);
  // The lane sat on proof 5 from 100 to 200. Solutions found at 110 (epoch 18 of the chain's 60-s
  // epochs, its window closing 164 s into the run), 150 and 190 (epoch 19, closing at 224): one
  // could not be sent in time; the program counted one stale at 205.
  assert.deepEqual(v.staleBehind.A, { windowClosed: 1, programCount: 1, waitSeconds: 100 });
  assert.equal(v.pass, false);
});

test('slopes per hour and the wait of each proof', async (t) => {
  await t.test('a straight line and a flat one', () => {
    assert.equal(slopePerHour([{ t: 0, v: 10 }, { t: 1800, v: 11 }, { t: 3600, v: 12 }]), 2);
    assert.equal(slopePerHour([{ t: 0, v: 5 }, { t: 60, v: 5 }]), 0);
    assert.equal(slopePerHour([{ t: 0, v: 5 }]), 0);
  });
  await t.test('finds matched to the solutions taken in order, a stale one among them', () => {
    const ctx = context((c) => {
      c.run.samples = [
        { rig: 'A', life: 1, t: 10, found: 0, stale: 0 },
        { rig: 'A', life: 1, t: 11, found: 2, stale: 0 },
        { rig: 'A', life: 1, t: 12, found: 3, stale: 0 },
        { rig: 'A', life: 1, t: 40, found: 3, stale: 1 },
      ];
      c.run.proxies = { A: { proofTries: [{ t: 11.5, data: 'p1' }, { t: 11.6, data: 'p1' }, { t: 45, data: 'p3' }] } };
      c.rigs.A.broadcasts = [{ t: 11.8, data: 'p1' }, { t: 46, data: 'p3' }];
    });
    const w = proofWaits(ctx, 'A');
    // p1 found before the sample at 11 (placed at 10), sent at 11.8; the second find went stale at 40;
    // p3 found before the sample at 12 (placed at 11), sent at 46.
    assert.deepEqual(w.sent.map((x) => Number(x.seconds.toFixed(1))), [1.8, 35]);
    assert.deepEqual(w.dropped.map((x) => x.seconds), [30]);
    assert.equal(w.unmatched, 0);
  });
});
