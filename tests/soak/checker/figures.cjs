'use strict';
// The soak's figures: what ran, what was injected, what the rigs and the chain did, and how the
// rigs' memory, threads and files grew.

/// The least-squares slope of v over t (seconds), per hour; 0 with fewer than two points.
function slopePerHour(points) {
  if (points.length < 2) return 0;
  const n = points.length;
  const mt = points.reduce((s, p) => s + p.t, 0) / n;
  const mv = points.reduce((s, p) => s + p.v, 0) / n;
  let num = 0;
  let den = 0;
  for (const p of points) {
    num += (p.t - mt) * (p.v - mv);
    den += (p.t - mt) ** 2;
  }
  return den > 0 ? (num / den) * 3600 : 0;
}

/// [start, end) of each life of a rig, in run seconds: a life ends when the rig is killed.
function livesOf(run, rig) {
  const kills = (run.kills || []).filter((k) => k.rig === rig).sort((a, b) => a.t - b.t);
  const lives = [];
  let start = 0;
  kills.forEach((k) => {
    lives.push({ life: k.life, start, end: k.t });
    start = k.t;
  });
  lives.push({ life: kills.length + 1, start, end: run.endedAt });
  return lives;
}

/// A proof's wait: from the moment its device found it to the first broadcast that carried it,
/// or to its drop when it went stale first. The submitter takes solutions in the order they were
/// found, and each one it takes either makes its read-only try (which names the nonce; a try the
/// client repeats names the same) or is dropped as stale, so the k-th solution taken is the k-th
/// found. A find is placed at the sample before the one whose count it raised, so a wait is at
/// most one sample (1 s) too long, never too short.
function proofWaits(ctx, rig) {
  const sent = [];
  const dropped = [];
  let unmatched = 0;
  const samples = ctx.run.samples.filter((s) => s.rig === rig && s.found !== undefined);
  const sends = ctx.rigs[rig].broadcasts;
  for (const { life, start, end } of livesOf(ctx.run, rig)) {
    const own = samples.filter((s) => s.life === life);
    const finds = [];
    const handled = [];
    for (let i = 0; i < own.length; i++) {
      const before = i > 0 ? own[i - 1] : { t: Math.max(start, own[i].t - 1), found: 0, stale: 0 };
      for (let k = before.found; k < own[i].found; k++) finds.push(before.t);
      for (let k = before.stale; k < own[i].stale; k++) handled.push({ t: own[i].t, stale: true });
    }
    const tried = new Set();
    for (const tr of ctx.run.proxies[rig].proofTries) {
      if (tr.t < start || tr.t >= end || tried.has(tr.data)) continue;
      tried.add(tr.data);
      handled.push({ t: tr.t, data: tr.data });
    }
    handled.sort((a, b) => a.t - b.t);
    handled.forEach((h, k) => {
      if (k >= finds.length || finds[k] > h.t) {
        unmatched++;
        return;
      }
      if (h.stale) {
        dropped.push({ seconds: h.t - finds[k], t: h.t });
        return;
      }
      const broadcast = sends.find((b) => b.t >= h.t && b.data === h.data);
      if (broadcast) sent.push({ seconds: broadcast.t - finds[k], t: broadcast.t });
    });
  }
  return { sent, dropped, unmatched };
}

/// Why a transaction of the wallet's on chain has no record in either rig's file.
function whyUnrecorded(ctx, tx) {
  const killed = (ctx.run.kills || []).some((k) => k.tx === tx.hash);
  if (killed) return 'mined while its rig, killed in the receipt wait, waited for it';
  const failed = (rig) =>
    ctx.rigs[rig].records.some(
      (r) => r.kind === 'submit-error' && tx.call && tx.call.name === 'submit' &&
        r.epoch === tx.call.args.epoch.toString() && r.nonce === tx.call.args.nonce.toString(),
    );
  if (ctx.sentBy(tx.hash).some(failed)) return 'its rig recorded the proof as failed (submit-error), yet it was mined';
  const lost = Object.values(ctx.rigs).some((r) => r.broadcasts.some((b) => b.hash === tx.hash && b.answerLost));
  if (lost && tx.status === 1) return 'the answer to its broadcast was lost and its rig gave up on it, yet it was mined';
  if (tx.call && tx.call.name === 'openEpoch' && tx.status !== 1) return 'an opening that reverted: a rival opened first';
  return 'none known';
}

function memoryAndFiles(ctx, rig) {
  const lives = livesOf(ctx.run, rig);
  // The longest life, from a minute after its devices began to search: the self-test's tables
  // (a gigabyte for a while) are gone by then.
  const longest = lives.reduce((a, b) => (b.end - b.start > a.end - a.start ? b : a));
  const own = ctx.run.samples.filter((s) => s.rig === rig && s.life === longest.life);
  const firstMining = own.find((s) => s.mining);
  const settled = firstMining ? own.filter((s) => s.t >= firstMining.t + 60) : [];
  const series = (field, scale = 1) =>
    settled.filter((s) => s[field] !== undefined && s[field] >= 0).map((s) => ({ t: s.t, v: s[field] / scale }));
  const rss = series('rssKiB', 1024);
  const threads = series('threads');
  const doc = series('docBytes');
  const log = ctx.run.samples.filter((s) => s.rig === rig && s.logBytes !== undefined).map((s) => ({ t: s.t, v: s.logBytes }));
  const range = (points) =>
    points.length
      ? { first: points[0].v, last: points[points.length - 1].v, max: Math.max(...points.map((p) => p.v)) }
      : { first: 0, last: 0, max: 0 };
  return {
    life: longest.life,
    hours: (longest.end - longest.start) / 3600,
    rssMiB: { ...range(rss), slopePerHour: slopePerHour(rss) },
    threads: { ...range(threads), slopePerHour: slopePerHour(threads) },
    stateDocBytes: { ...range(doc), slopePerHour: slopePerHour(doc) },
    logBytes: { last: log.length ? log[log.length - 1].v : 0, slopePerHour: slopePerHour(log) },
  };
}

/// The program's own counters: the last sample of each life, added up.
function programCounts(ctx, rig) {
  const out = { accepted: 0, rejected: 0, stale: 0, removed: 0, found: 0 };
  for (const { life } of livesOf(ctx.run, rig)) {
    const own = ctx.run.samples.filter((s) => s.rig === rig && s.life === life && s.accepted !== undefined);
    const last = own[own.length - 1];
    if (!last) continue;
    for (const k of Object.keys(out)) out[k] += last[k] || 0;
  }
  return out;
}

function allFigures(ctx, verdicts) {
  const { run, chain } = ctx;
  const params = run.chain.parameters;
  const startTime = run.startedAtUnix;
  const endTime = run.startedAtUnix + run.endedAt;
  const epochOf = (t) => Math.floor((t - params.genesis) / params.epochLength);

  const faultsByKind = {};
  for (const f of run.faults || []) {
    const k = (faultsByKind[f.kind] ||= { injected: 0, requestsMet: 0 });
    k.injected += f.injected ? 1 : 0;
    k.requestsMet += f.met || 0;
  }
  const byCall = (name) => chain.walletTxs.filter((tx) => tx.call && tx.call.name === name);
  const rigNames = Object.keys(ctx.rigs);
  const waits = rigNames.map((rig) => ({ rig, ...proofWaits(ctx, rig) }));
  const longest = (kind) =>
    waits
      .flatMap((w) => w[kind].map((x) => ({ rig: w.rig, ...x })))
      .reduce((a, b) => (!a || b.seconds > a.seconds ? b : a), null);
  const sentSeconds = waits.flatMap((w) => w.sent.map((x) => x.seconds)).sort((a, b) => a - b);
  const longestSent = longest('sent');
  const longestDropped = longest('dropped');
  const recorded = new Set(rigNames.flatMap((rig) => ctx.rigs[rig].records.filter((r) => r.tx).map((r) => r.tx)));
  const unrecorded = chain.walletTxs
    .filter((tx) => !recorded.has(tx.hash))
    .map((tx) => ({
      hash: tx.hash,
      call: tx.call ? tx.call.name : '?',
      status: tx.status,
      sentBy: ctx.sentBy(tx.hash),
      why: whyUnrecorded(ctx, tx),
    }));
  const drains = (run.faults || []).filter((f) => f.kind === 'BNB drained and refilled' && f.injected);
  const pausedInDrains = Object.fromEntries(
    rigNames.map((rig) => [
      rig,
      drains.filter((d) => run.samples.some((s) => s.rig === rig && s.paused && s.t >= d.begin && s.t <= d.end + 20)).length,
    ]),
  );

  return {
    minutes: run.endedAt / 60,
    seed: run.options.seed,
    epochs: {
      elapsed: epochOf(endTime) - epochOf(startTime),
      withAcceptedProofs: new Set(chain.solutions.map((s) => s.epoch)).size,
    },
    proofs: {
      program: Object.fromEntries(rigNames.map((rig) => [rig, programCounts(ctx, rig)])),
      onChain: {
        accepted: chain.solutions.length,
        reverted: byCall('submit').filter((tx) => tx.status !== 1).length,
      },
    },
    faultsByKind,
    restarts: {
      ...Object.fromEntries(rigNames.map((rig) => [rig, (run.restarts || []).filter((r) => r.rig === rig).length])),
      chain: (run.faults || []).filter((f) => f.kind === 'chain stopped and restarted' && f.injected).length,
    },
    duplicates: verdicts.duplicates.count,
    racesBetweenRigs: verdicts.duplicates.racesBetweenRigs.length,
    longestProofWait: {
      seconds: longestSent ? longestSent.seconds : 0,
      rig: longestSent ? longestSent.rig : '',
      atSecond: longestSent ? longestSent.t : 0,
      median: sentSeconds.length ? sentSeconds[Math.floor(sentSeconds.length / 2)] : 0,
      measured: sentSeconds.length,
      longestBeforeStaleDrop: longestDropped ? longestDropped.seconds : 0,
      droppedStale: waits.reduce((n, w) => n + w.dropped.length, 0),
      unmatched: waits.reduce((n, w) => n + w.unmatched, 0),
    },
    claims: {
      mined: byCall('claimMany').length,
      reverted: byCall('claimMany').filter((tx) => tx.status !== 1).length,
      epochsClaimed: verdicts.epochsClaimedOnce.epochsClaimed,
    },
    withdrawals: { mined: byCall('withdraw').length, reverted: byCall('withdraw').filter((tx) => tx.status !== 1).length },
    openings: { mined: byCall('openEpoch').length, reverted: byCall('openEpoch').filter((tx) => tx.status !== 1).length },
    pausedInDrains: { drains: drains.length, ...pausedInDrains },
    recordsRemovedByReorg: verdicts.recordsOnChain.removedByReorg,
    lostTransactions: (({ lost, dropped, removed, unmined, longest, staleBehind, boundSeconds }) => ({
      lost,
      dropped,
      removed,
      unmined,
      longest,
      staleBehind,
      boundSeconds,
    }))(verdicts.lostTransactions),
    removedProofs: (({ recorded, removedProofs, minedAgain, notSentAgain, notLookedAt }) => ({
      reorgRecords: recorded,
      removed: removedProofs,
      minedAgain,
      notSentAgain,
      notLookedAt,
    }))(verdicts.reorgsExplained),
    swallowedBroadcasts: (({ faults, swallowed, landed, longestSeconds }) => ({ faults, swallowed, landed, longestSeconds }))(
      verdicts.swallowedBroadcasts,
    ),
    gas: (({ ceilingGwei, highestGwei, quotes }) => ({ ceilingGwei, highestGwei, ruinousQuotes: quotes }))(verdicts.gasCeiling),
    unrecordedTxs: unrecorded,
    rigs: Object.fromEntries(rigNames.map((rig) => [rig, memoryAndFiles(ctx, rig)])),
  };
}

module.exports = { allFigures, slopePerHour, livesOf, proofWaits };
