'use strict';
// The soak's checks, each a verdict with its evidence. They read the chain and the files, and
// take nothing on the program's word but what its records claim, which is what they check.
const { mining, lots } = require('./contracts.cjs');
const { lostTransactions, swallowedBroadcasts, gasCeiling, reorgsExplained } = require('./lane.cjs');

/// A queued transaction may wait behind a gap at most as long as the sender keeps trying: the
/// claim's 90-second deadline, the longest of any (a proof's ends with its window, at most the
/// 60-second epoch and 30-second grace less 6).
const gapBoundSeconds = 90;
/// Two broadcasts of one call by one rig come within its receipt wait (180 s).
const oneIntentSeconds = 180;
const rateTolerance = 0.05;
/// How far the machine's own speed per processor-second moves between two minutes on this shared
/// two-core machine: up to 11 % measured (others' builds share its caches and cores).
const machineTolerance = 0.15;

/// The calldata a record says its transaction carries, and the contract it calls.
function expectedCall(record, wallet, contracts) {
  switch (record.kind) {
    case 'submit':
      return {
        to: contracts.mining,
        data: mining.encodeFunctionData('submit', [record.epoch, wallet, 0, record.nonce, record.diff]),
      };
    case 'claim':
      return { to: contracts.mining, data: mining.encodeFunctionData('claimMany', [record.epochs, wallet]) };
    case 'withdraw':
      return { to: contracts.lots, data: lots.encodeFunctionData('withdraw', [record.amount, wallet]) };
    case 'openEpoch':
      return { to: contracts.mining, data: mining.encodeFunctionData('openEpoch', []) };
    default:
      return null;
  }
}

/// Every record that names a transaction as mined names one of the wallet's on chain, with the
/// calldata and the status it says; one a reorganisation removed is counted as such. A `reorg`
/// record names one that is gone: reorgsExplained judges it.
function recordsOnChain(ctx) {
  const failures = [];
  let checked = 0;
  let removedByReorg = 0;
  let successes = 0;
  for (const [rig, r] of Object.entries(ctx.rigs)) {
    // The rig's own word that a transaction was taken away: the last time it said so.
    const removalRecorded = new Map(r.records.filter((o) => o.kind === 'reorg').map((o) => [o.tx, o.at]));
    for (const record of r.records) {
      if (!record.tx || record.kind === 'reorg') continue;
      checked++;
      successes += record.status === 1 ? 1 : 0;
      const tx = ctx.txByHash.get(record.tx);
      if (!tx) {
        if (ctx.removedByReorg.has(record.tx)) removedByReorg++;
        else failures.push(`${rig}: ${record.kind} ${record.tx} is not on chain`);
        continue;
      }
      const want = expectedCall(record, ctx.wallet, ctx.contracts);
      if (tx.to !== want.to || tx.input !== want.data)
        failures.push(`${rig}: ${record.kind} ${record.tx} carries other calldata than its record says`);
      // The rig recorded the removal: the same bytes mined again later (to fill the nonce) may
      // revert, as a proof whose window closed meanwhile does.
      const removedSince = (removalRecorded.get(record.tx) ?? '') >= record.at;
      if (removedSince && ctx.removedByReorg.has(record.tx)) removedByReorg++;
      else if (tx.status !== record.status)
        failures.push(`${rig}: ${record.kind} ${record.tx} has status ${tx.status}, its record ${record.status}`);
    }
  }
  return { pass: failures.length === 0, checked, successes, removedByReorg, failures };
}

/// Nothing mined twice for one intent: a proof (its epoch and nonce) once whoever sent it; a
/// claim, withdrawal or opening once per rig and call. The same call mined from both rigs is
/// two intents, a race between them, counted apart.
function duplicates(ctx) {
  const found = [];
  const races = [];
  const proofs = new Map();
  const calls = new Map();
  for (const tx of ctx.chain.walletTxs) {
    if (!tx.call) continue;
    let key;
    if (tx.call.name === 'submit') {
      key = `submit ${tx.call.args.epoch} ${tx.call.args.nonce}`;
      proofs.set(key, [...(proofs.get(key) || []), tx]);
      continue;
    }
    key = tx.call.name === 'openEpoch' ? `openEpoch ${ctx.epochAt(tx.time)}` : `${tx.call.name} ${tx.input}`;
    calls.set(key, [...(calls.get(key) || []), tx]);
  }
  for (const [key, txs] of proofs)
    if (txs.length > 1) found.push(`${key}: mined ${txs.length} times (${txs.map((t) => t.hash).join(', ')})`);
  for (const [key, txs] of calls) {
    if (txs.length < 2) continue;
    for (let i = 1; i < txs.length; i++) {
      const a = txs[i - 1];
      const b = txs[i];
      const same = ctx.sentBy(a.hash).filter((rig) => ctx.sentBy(b.hash).includes(rig));
      const close = same.some((rig) => Math.abs(ctx.firstSent(rig, b.hash) - ctx.firstSent(rig, a.hash)) <= oneIntentSeconds);
      const label = `${key.split(' ')[0]} ${a.hash} and ${b.hash}`;
      // An opening is one intent per epoch however far apart its tries are.
      if (same.length > 0 && (close || key.startsWith('openEpoch'))) found.push(`${label}: one rig's call mined twice`);
      else races.push(`${label}: ${ctx.sentBy(a.hash).join('+') || '?'} and ${ctx.sentBy(b.hash).join('+') || '?'}`);
    }
  }
  return { pass: found.length === 0, count: found.length, found, racesBetweenRigs: races };
}

/// The contract never credits an epoch twice to the wallet.
function epochsClaimedOnce(ctx) {
  const byEpoch = new Map();
  for (const c of ctx.chain.claims) byEpoch.set(c.epoch, [...(byEpoch.get(c.epoch) || []), c.tx]);
  const twice = [...byEpoch].filter(([, txs]) => txs.length > 1).map(([e, txs]) => `epoch ${e}: ${txs.join(', ')}`);
  return { pass: twice.length === 0, epochsClaimed: byEpoch.size, twice };
}

/// How long each of the wallet's transactions waited in the pool behind a missing nonce, from
/// the run's samples of the pool (one a second).
function nonceGaps(ctx) {
  const episodes = [];
  const open = new Map();
  for (const sample of ctx.run.poolGaps || []) {
    for (const nonce of sample.queued) {
      const e = open.get(nonce);
      if (e && sample.t - e.last <= 2.5) e.last = sample.t;
      else {
        const fresh = { nonce, first: sample.t, last: sample.t };
        open.set(nonce, fresh);
        episodes.push(fresh);
      }
    }
  }
  const longest = episodes.reduce((m, e) => Math.max(m, e.last - e.first + 1), 0);
  const tooLong = episodes
    .filter((e) => e.last - e.first + 1 > gapBoundSeconds)
    .map((e) => `nonce ${e.nonce} queued behind a gap from ${e.first.toFixed(0)} s to ${e.last.toFixed(0)} s`);
  return { pass: tooLong.length === 0, boundSeconds: gapBoundSeconds, episodes: episodes.length, longestSeconds: longest, tooLong };
}

/// keys.dat and config.json decode, and cairnrig-log.txt holds whole records, after every kill
/// and at the end.
function filesAfterKills(ctx) {
  const failures = [];
  const reads = [
    ...(ctx.run.kills || []).map((k) => ({ what: `${k.rig} after the kill at ${k.t.toFixed(0)} s`, files: k.files })),
    ...(ctx.run.finalFiles || []).map((f) => ({ what: `${f.rig} at the end`, files: f.files })),
  ];
  for (const { what, files } of reads)
    if (!files.keysDecode || !files.configDecode || !files.logWhole) failures.push(`${what}: ${files.problems.join('; ')}`);
  for (const [rig, r] of Object.entries(ctx.rigs)) {
    for (const line of r.broken) failures.push(`${rig}: not a whole record: ${JSON.stringify(line)}`);
    if (!r.endsWhole) failures.push(`${rig}: cairnrig-log.txt ends inside a line`);
  }
  return { pass: failures.length === 0, reads: reads.length, failures };
}

/// Each rig, stopped at the end as a user's Ctrl-C stops it, exits 0 within the bound: a
/// transaction in flight reaches its receipt or its deadline first, the log is flushed.
const stopBoundSeconds = 5;
function stopsCleanly(ctx) {
  const stops = ctx.run.stops || [];
  const failures = stops
    .filter((s) => s.exit !== 0 || s.seconds > stopBoundSeconds)
    .map((s) => `${s.rig}: ${s.exit === null ? 'still running' : `exit ${s.exit}`} after ${s.seconds.toFixed(1)} s`);
  const stopped = new Set(stops.map((s) => s.rig));
  for (const rig of Object.keys(ctx.rigs)) if (!stopped.has(rig)) failures.push(`${rig}: never stopped`);
  return { pass: failures.length === 0, bound: stopBoundSeconds, stops, failures };
}

/// Hashes per processor-second over the minute before `at`: the program's one-minute average
/// rate over the processor time the rig had in that minute. The machine is shared (two cores,
/// other work on them), so the rate per wall-second follows everybody's load; per processor-
/// second it shows whether the rig itself mines as well as before.
function ratePerProcessorSecond(run, rig, at) {
  const own = run.samples.filter((s) => s.rig === rig && s.life === at.life && s.cpuSeconds >= 0);
  const start = own.find((s) => s.t >= at.t - 60);
  if (!start || at.t - start.t < 50 || !(at.cpuSeconds > start.cpuSeconds)) return 0;
  const share = (at.cpuSeconds - start.cpuSeconds) / (at.t - start.t);
  return at.avgRate / share;
}

/// Each rig still mines after the last fault. Within a minute: every device of it searches (in
/// nine samples of ten: a new epoch's table takes a moment), its rate per processor-second is
/// no more than 5 % below the minute's before the faults once the machine's own slowing is taken
/// out, and a proof of its own is on chain after the faults. The machine's slowing is what the
/// other rig, mining beside it in the same minutes, saw; a machine that got faster excuses
/// nothing. The mean of the rigs' changes must itself stay within 15 %, or both rigs mining worse
/// alike would pass. A rig faster after the faults mines: a restarted rig tunes its batch afresh,
/// and on this shared machine one life of a rig measured a third faster than the one before it.
function minesAfterFaults(ctx) {
  const rigs = {};
  for (const rig of Object.keys(ctx.rigs)) {
    const before = ctx.run.rateBefore[rig];
    const after = ctx.run.rateAfter[rig];
    const perCpuBefore = ratePerProcessorSecond(ctx.run, rig, before);
    const perCpuAfter = ratePerProcessorSecond(ctx.run, rig, after);
    const minute = ctx.run.samples.filter((s) => s.rig === rig && s.mining !== undefined && s.t > after.t - 60 && s.t <= after.t);
    const since = ctx.run.startedAtUnix + ctx.run.faultsEnded;
    rigs[rig] = {
      rateBefore: before.avgRate,
      rateAfter: after.avgRate,
      perProcessorSecondBefore: perCpuBefore,
      perProcessorSecondAfter: perCpuAfter,
      ratio: perCpuBefore > 0 ? perCpuAfter / perCpuBefore : 0,
      searching: minute.length ? minute.filter((s) => s.mining).length / minute.length : 0,
      proofsAfter: ctx.chain.walletTxs.filter(
        (tx) => tx.call && tx.call.name === 'submit' && tx.status === 1 && tx.time >= since && ctx.sentBy(tx.hash).includes(rig),
      ).length,
    };
  }
  const all = Object.values(rigs);
  const mean = (list) => list.reduce((sum, r) => sum + r.ratio, 0) / list.length;
  const machine = mean(all);
  for (const r of all) {
    const machineSlowing = Math.min(1, mean(all.filter((o) => o !== r)));
    r.calibrated = machineSlowing > 0 ? r.ratio / machineSlowing : 0;
    r.pass = r.calibrated >= 1 - rateTolerance && r.searching >= 0.9 && r.proofsAfter > 0;
  }
  const machineHeld = machine >= 1 - machineTolerance;
  return { pass: machineHeld && all.every((r) => r.pass), tolerance: rateTolerance, machine, machineHeld, rigs };
}

/// Every kind of fault the run meant to inject was injected at least once.
function everyFaultKind(ctx) {
  const injected = new Set((ctx.run.faults || []).filter((f) => f.injected).map((f) => f.kind));
  const missing = (ctx.run.expectedKinds || []).filter((k) => !injected.has(k));
  return { pass: missing.length === 0 && (ctx.run.expectedKinds || []).length > 0, missing };
}

function allVerdicts(ctx) {
  return {
    recordsOnChain: recordsOnChain(ctx),
    duplicates: duplicates(ctx),
    epochsClaimedOnce: epochsClaimedOnce(ctx),
    nonceGaps: nonceGaps(ctx),
    filesAfterKills: filesAfterKills(ctx),
    minesAfterFaults: minesAfterFaults(ctx),
    everyFaultKind: everyFaultKind(ctx),
    stopsCleanly: stopsCleanly(ctx),
    lostTransactions: lostTransactions(ctx),
    swallowedBroadcasts: swallowedBroadcasts(ctx),
    gasCeiling: gasCeiling(ctx),
    reorgsExplained: reorgsExplained(ctx),
  };
}

module.exports = { allVerdicts, expectedCall, gapBoundSeconds };
