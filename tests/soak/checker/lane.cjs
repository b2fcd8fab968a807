'use strict';
// The transaction lane against the faults that take a transaction from it: one a node dropped
// from its pool after taking it, one a reorganisation took off the chain, one the chain never
// mined, one an endpoint swallowed, and a gas quote that must not be signed at. Read from the
// proxies' requests (what the rigs sent and asked, and when), the run's faults and the chain.
const { mining } = require('./contracts.cjs');

const submitSelector = mining.getFunction('submit').selector;

/// From a lost transaction to the lane giving it to the nodes again, or to its next transaction:
/// the receipt wait asks every 5 s whether a node still knows it; one of its questions may meet an
/// endpoint the stall fault holds, which costs the client's 25 s limit before the walk asks the
/// other; the poll that follows (1.5 s), the broadcast and a loaded machine fit in the rest.
const lostBoundSeconds = 35;
/// A broadcast that one endpoint swallowed reaches the chain through the other at once: a block
/// a second and the receipt poll every 1.5 s, with room for a loaded machine.
const landingBoundSeconds = 10;
/// The gas price ceiling a rig signs below, in gwei, when the run does not say: the program's own default.
const defaultCeilingGwei = 10;
/// A lane that gives a lost transaction up and signs its next one does so within this of its
/// last question about it (the pending count, the signature); a longer pause is the lane idle.
const movedOnSeconds = 5;
/// A stalled request hangs this long after the stall's rule went (the proxy's stall).
const stallSeconds = 30;
/// Once the lane is free the submitter drops the solutions whose window closed meanwhile, one
/// block-time read each: they are counted stale within this of the lane's freeing.
const staleDrainSeconds = 10;
/// The submitter's margin before the contract's window closes (mining/submit.cpp).
const windowMarginSeconds = 6;
/// Faults during which the rig reaches no node at all: its lane can do nothing then, lost
/// transaction or not. The chain's own stop blocks both rigs.
const blockingKinds = new Set(['stall', 'http 429', 'http 5xx', 'dropped connection', 'garbage', 'null result']);
const chainStop = 'chain stopped and restarted';
const droppedKind = 'transaction dropped from the pool';
const swallowKind = 'an endpoint swallows broadcasts';
const ruinousKind = 'gas price quoted at 5000 gwei, then 1 wei';
const baseFeeKind = 'base fee raised and lowered';

/// The union of the windows as sorted, disjoint [from, to] pairs.
function merged(windows) {
  const sorted = windows.filter(([a, b]) => b > a).sort((x, y) => x[0] - y[0]);
  const out = [];
  for (const [a, b] of sorted) {
    const last = out[out.length - 1];
    if (last && a <= last[1]) last[1] = Math.max(last[1], b);
    else out.push([a, b]);
  }
  return out;
}

/// Seconds of [a, b] inside the disjoint windows.
function overlap(a, b, windows) {
  return windows.reduce((sum, [from, to]) => sum + Math.max(0, Math.min(b, to) - Math.max(a, from)), 0);
}

/// When the rig could reach no node: its own connection's faults and the chain's stops.
function blockedWindows(run, rig) {
  const windows = [];
  for (const f of run.faults || []) {
    if (f.kind === chainStop) windows.push([f.begin, f.end]);
    else if (f.target === rig && blockingKinds.has(f.kind)) windows.push([f.begin, f.end + (f.kind === 'stall' ? stallSeconds : 0)]);
  }
  return merged(windows);
}

/// The end of the rig's life that holds moment `t`: its next kill, or the run's end.
function lifeEnd(run, rig, t) {
  const kill = (run.kills || []).filter((k) => k.rig === rig && k.t > t).sort((a, b) => a.t - b.t)[0];
  return kill ? kill.t : run.endedAt;
}

/// The moments the rig's devices found a solution, and the program counted one stale, from its
/// samples: a find is placed at the sample before the one whose count it raised (as in the
/// proofs' waits), a stale one at the sample that shows it.
function findsAndStale(run, rig) {
  const finds = [];
  const stale = [];
  const own = (run.samples || []).filter((s) => s.rig === rig && s.found !== undefined);
  for (let i = 0; i < own.length; i++) {
    const prev = i > 0 && own[i - 1].life === own[i].life ? own[i - 1] : { t: own[i].t - 1, found: 0, stale: 0 };
    for (let k = prev.found; k < own[i].found; k++) finds.push(prev.t);
    for (let k = prev.stale; k < own[i].stale; k++) stale.push(own[i].t);
  }
  return { finds, stale };
}

/// Every transaction a rig lost: dropped from the pool by a fault right after a node took it
/// (lost at the drop), taken off the chain by a reorganisation (lost then, for the rig that sent
/// it), or broadcast and never mined (lost from its first broadcast: the chain, not a fault, says
/// it never made it).
function lossEvents(ctx) {
  const mined = new Set(ctx.chain.walletTxs.map((tx) => tx.hash));
  const events = [];
  for (const [rig, r] of Object.entries(ctx.rigs)) {
    const own = [];
    for (const f of ctx.run.faults || []) {
      if (f.kind === droppedKind && f.target === rig)
        for (const d of f.dropped || []) own.push({ rig, hash: d.tx, how: 'dropped', at: d.t });
      for (const hash of f.removedTxs || [])
        if (ctx.sentBy(hash).includes(rig)) own.push({ rig, hash, how: 'removed', at: f.changedAt ?? f.end });
    }
    const covered = new Set(own.map((e) => e.hash));
    const first = new Map();
    for (const b of r.broadcasts || []) if (!first.has(b.hash)) first.set(b.hash, b.t);
    for (const [hash, t] of first) if (!mined.has(hash) && !covered.has(hash)) own.push({ rig, hash, how: 'unmined', at: t });
    events.push(...own.map((e) => ({ ...e, minedInTheEnd: mined.has(e.hash) })));
  }
  return events.sort((a, b) => a.at - b.at);
}

/// What the lane did about one lost transaction. The wait begins at the loss; for one that a
/// reorganisation took after the lane had returned its receipt, once the lane had work again (a
/// question about it, or a new solution to send: the lane looks again before its next
/// transaction), since an idle lane has nothing to be late with. It ends when the lane gave the
/// transaction to the nodes again or sent its next one; for a transaction that was never mined,
/// at the lane's last act on it (its last broadcast, or its last question about it when the lane
/// went on waiting), or at its next transaction when that came right after. A kill or the run's
/// end ends it too. Its gaps are the stretches between the lane's acts on it, less the time the
/// rig reached no node at all; the longest is the figure the bound judges.
function judgeLoss(ctx, e, finds) {
  const r = ctx.rigs[e.rig];
  const byTime = (a, b) => a.t - b.t;
  const sends = [...(r.broadcasts || [])].sort(byTime);
  const asks = (r.lookups || []).filter((l) => l.tx === e.hash).sort(byTime);
  const end = lifeEnd(ctx.run, e.rig, e.at);
  let start = e.at;
  if (e.how === 'removed') {
    const ask = asks.find((l) => l.t >= e.at && l.t < end);
    const find = finds.find((f) => f >= e.at && f < end);
    const demand = Math.min(ask ? ask.t : Infinity, find ?? Infinity);
    if (demand === Infinity) return { ...e, start, final: start, longestGap: 0, endedBy: 'no work before the life ended' };
    start = Math.max(e.at, demand);
  }
  const after = sends.filter((b) => b.t > start && b.t < end);
  // Its next transaction is one signed after the loss: a transaction sent before it (queued behind
  // the lost nonce, say) given to the nodes again is the lane still stuck, not moving on.
  const firstSent = new Map();
  for (const b of sends) if (!firstSent.has(b.hash)) firstSent.set(b.hash, b.t);
  const nextOther = after.find((b) => b.hash !== e.hash && firstSent.get(b.hash) > e.at);
  const stopAt = nextOther ? nextOther.t : end;
  let acts = [];
  let final;
  let endedBy;
  if (e.minedInTheEnd) {
    const first = after.find((b) => b.hash === e.hash || b === nextOther);
    final = first ? first.t : end;
    endedBy = first ? (first.hash === e.hash ? 'rebroadcast' : 'next transaction') : end < ctx.run.endedAt ? 'kill' : 'run end';
  } else {
    acts = after.filter((b) => b.hash === e.hash && b.t < stopAt).map((b) => b.t);
    const lastAsk = asks.filter((l) => l.t > start && l.t < stopAt).reduce((m, l) => Math.max(m, l.t), -Infinity);
    // Its last act on it: a broadcast of it, or a question about it; a transaction the lane had
    // already let go of (a receipt it returned) has none until the lane looks at it again.
    const lastAct = Math.max(acts.length ? acts[acts.length - 1] : -Infinity, lastAsk);
    if (nextOther && (lastAct === -Infinity || nextOther.t - lastAct <= movedOnSeconds)) {
      final = nextOther.t;
      endedBy = 'next transaction';
    } else if (lastAct === -Infinity) {
      final = end;
      endedBy = end < ctx.run.endedAt ? 'kill' : 'run end';
    } else {
      final = Math.min(lastAct, stopAt);
      endedBy = lastAct >= end - movedOnSeconds && end < ctx.run.endedAt ? 'kill' : 'given up';
    }
  }
  const blocked = blockedWindows(ctx.run, e.rig);
  const points = [start, ...acts.filter((t) => t < final), final];
  let longestGap = 0;
  for (let i = 1; i < points.length; i++)
    longestGap = Math.max(longestGap, points[i] - points[i - 1] - overlap(points[i - 1], points[i], blocked));
  return { ...e, start, final, rebroadcasts: acts.length, longestGap, endedBy };
}

/// The solutions that went stale while a lane waited on lost transactions, per rig: over the
/// union of its waits, (1) `windowClosed`: solutions its devices found during a wait whose epoch's
/// submission window (the epoch's end plus the grace, less the submitter's margin) closed before
/// that wait ended, so that nothing could have sent them in time once the lane was free; the
/// epoch is the chain's at the find, the run's clock taken as the chain's; and (2)
/// `programCount`: the rise of the program's own stale count from a wait's start until shortly
/// after its end, when the submitter drops what queued up.
function staleBehind(ctx, waits, { finds, stale }) {
  const p = ctx.run.chain.parameters;
  const unix = (t) => ctx.run.startedAtUnix + t;
  const closesAt = (t) => {
    const epoch = Math.floor((unix(t) - p.genesis) / p.epochLength);
    return p.genesis + (epoch + 1) * p.epochLength + p.submissionGrace - windowMarginSeconds - ctx.run.startedAtUnix;
  };
  const spans = merged(waits.map((w) => [w.start, w.final]));
  let windowClosed = 0;
  let programCount = 0;
  for (const [a, b] of spans) {
    windowClosed += finds.filter((f) => f >= a && f <= b && closesAt(f) < b).length;
    programCount += stale.filter((s) => s >= a && s <= b + staleDrainSeconds).length;
  }
  return { windowClosed, programCount, waitSeconds: spans.reduce((s, [a, b]) => s + b - a, 0) };
}

/// No lost transaction keeps the lane waiting past the bound before it is given to the nodes
/// again or the lane moves on.
function lostTransactions(ctx) {
  const perRig = {};
  const judged = [];
  const byRig = Object.fromEntries(Object.keys(ctx.rigs).map((rig) => [rig, findsAndStale(ctx.run, rig)]));
  for (const e of lossEvents(ctx)) judged.push(judgeLoss(ctx, e, byRig[e.rig].finds));
  for (const rig of Object.keys(ctx.rigs)) perRig[rig] = staleBehind(ctx, judged.filter((w) => w.rig === rig), byRig[rig]);
  const longest = judged.reduce((a, b) => (!a || b.longestGap > a.longestGap ? b : a), null);
  const tooLong = judged
    .filter((w) => w.longestGap > lostBoundSeconds)
    .map(
      (w) =>
        `rig ${w.rig}: ${w.hash} (${w.how} at ${w.at.toFixed(1)} s) left the lane ${w.longestGap.toFixed(1)} s ` +
        `without a broadcast of it or a next transaction (${w.endedBy} at ${w.final.toFixed(1)} s)`,
    );
  const count = (how) => judged.filter((w) => w.how === how).length;
  return {
    pass: tooLong.length === 0,
    boundSeconds: lostBoundSeconds,
    lost: judged.length,
    dropped: count('dropped'),
    removed: count('removed'),
    unmined: count('unmined'),
    longest: longest
      ? { seconds: longest.longestGap, rig: longest.rig, hash: longest.hash, how: longest.how, at: longest.at, endedBy: longest.endedBy }
      : { seconds: 0 },
    staleBehind: perRig,
    waits: judged,
    tooLong,
  };
}

/// When the chain could mine no broadcast `b` of the wallet's, whatever its lane did: while a base
/// fee above its price stood, while a reorganisation held the chain's blocks, and from a
/// reorganisation that took an earlier nonce of the wallet's away until a rig saw that nonce mined
/// again (the lost transactions' check judges how soon the lane gave that one back). Returns the
/// windows of one broadcast `b`; what they are made of is read once for the run.
function heldBackWindows(ctx) {
  const onChainAt = new Map(ctx.chain.walletTxs.map((tx) => [tx.nonce, tx.hash]));
  const broadcastNonce = new Map(Object.values(ctx.rigs).flatMap((r) => (r.broadcasts || []).map((o) => [o.hash, o.nonce])));
  const nonceOf = (hash) => ctx.txByHash.get(hash)?.nonce ?? broadcastNonce.get(hash);
  const found = Object.values(ctx.rigs)
    .flatMap((r) => r.lookups || [])
    .filter((l) => l.receipt && l.answer === 'found');
  const seenMined = (hash, after) => Math.min(...found.filter((l) => l.tx === hash && l.t >= after).map((l) => l.t));
  const baseFees = [];
  const held = [];
  const removedNonces = [];  // [nonce, from, until]
  for (const f of ctx.run.faults || []) {
    if (!f.injected) continue;
    if (f.kind === baseFeeKind) baseFees.push(f);
    if (f.changedAt === undefined) continue;
    if (f.heldSeconds) held.push([f.changedAt - f.heldSeconds, f.changedAt]);
    for (const removed of f.removedTxs || []) {
      const nonce = nonceOf(removed);
      if (nonce === undefined) continue;
      const filled = onChainAt.get(nonce);
      removedNonces.push([nonce, f.changedAt, filled ? seenMined(filled, f.changedAt) : Infinity]);
    }
  }
  return (b) => [
    ...baseFees.filter((f) => b.gasPrice < BigInt(f.raisedToWei)).map((f) => [f.begin, f.end]),
    ...held,
    ...removedNonces.filter(([nonce]) => nonce < b.nonce).map(([, from, until]) => [from, until]),
  ];
}

/// A broadcast one endpoint swallowed lands all the same, and soon: the other endpoint's node took
/// it. One that no node took (refused at the other endpoint too: its nonce used, say) is no
/// broadcast the fault lost, and the lost transactions' check judges what the lane did next.
function swallowedBroadcasts(ctx) {
  const failures = [];
  let swallowed = 0;
  let landed = 0;
  let behindGap = 0;
  let takenAway = 0;
  let longest = 0;
  const heldBack = heldBackWindows(ctx);
  for (const [rig, r] of Object.entries(ctx.rigs)) {
    const blocked = blockedWindows(ctx.run, rig);
    for (const b of (r.broadcasts || []).filter((x) => x.swallowed)) {
      swallowed++;
      const takenElsewhere = r.broadcasts.some(
        (o) => o.hash === b.hash && o.endpoint !== b.endpoint && o.forwarded && Math.abs(o.t - b.t) < 2 && o.answer === 'hash',
      );
      if (!takenElsewhere) continue;
      // One queued behind a missing nonce waits for that nonce: the nonce gaps' check judges it.
      if ((ctx.run.poolGaps || []).some((g) => g.t >= b.t && g.t <= b.t + 200 && g.queued.includes(b.nonce))) {
        behindGap++;
        continue;
      }
      const receipt = (r.lookups || []).find((l) => l.tx === b.hash && l.receipt && l.answer === 'found' && l.t >= b.t);
      const onChain = ctx.txByHash.has(b.hash);
      if (!onChain || !receipt) {
        // Mined, then taken off the chain by a reorganisation: the swallowing lost nothing, and the
        // lost transactions' check judges what its lane did after the removal.
        if (ctx.removedByReorg.has(b.hash)) {
          takenAway++;
          continue;
        }
        failures.push(`rig ${rig}: ${b.hash}, swallowed at ${b.t.toFixed(1)} s and taken by another endpoint, ${onChain ? 'has no receipt the rig saw' : 'is not on chain'}`);
        continue;
      }
      const seconds = receipt.t - b.t - overlap(b.t, receipt.t, merged([...blocked, ...heldBack(b)]));
      longest = Math.max(longest, seconds);
      landed++;
      if (seconds > landingBoundSeconds)
        failures.push(`rig ${rig}: ${b.hash}, swallowed at ${b.t.toFixed(1)} s, landed ${seconds.toFixed(1)} s later`);
    }
  }
  const injected = (ctx.run.faults || []).filter((f) => f.kind === swallowKind && f.injected).length;
  return { pass: failures.length === 0, boundSeconds: landingBoundSeconds, faults: injected, swallowed, landed, behindGap, takenAway, longestSeconds: longest, failures };
}

/// Nothing is signed above the gas price ceiling, whatever a node quotes; a ruinous quote pauses
/// the rig it was quoted to (the state document says so within the fault or 20 s after it), and
/// the rig sends proofs again once the quote is gone.
function gasCeiling(ctx) {
  const ceilingGwei = ctx.run.gasCeilingGwei ?? defaultCeilingGwei;
  const ceiling = BigInt(Math.round(ceilingGwei * 1e9));
  const failures = [];
  let highest = 0n;
  for (const [rig, r] of Object.entries(ctx.rigs)) {
    const over = new Map();
    for (const b of r.broadcasts || []) {
      if (b.gasPrice > highest) highest = b.gasPrice;
      if (b.gasPrice > ceiling && !over.has(b.hash)) over.set(b.hash, b);
    }
    if (!over.size) continue;
    const list = [...over.values()];
    const top = list.reduce((a, b) => (b.gasPrice > a.gasPrice ? b : a));
    failures.push(
      `rig ${rig}: ${list.length} transactions signed above the ceiling of ${ceilingGwei} gwei, from ${list[0].t.toFixed(1)} s ` +
        `to ${list[list.length - 1].t.toFixed(1)} s, the highest ${Number(top.gasPrice) / 1e9} gwei (${top.hash})`,
    );
  }
  const quotes = (ctx.run.faults || []).filter((f) => f.kind === ruinousKind && f.injected);
  const paused = (s) => s.paused === true || s.gasPriceHigh === true;
  for (const f of quotes) {
    const samples = (ctx.run.samples || []).filter((s) => s.rig === f.target);
    if (!samples.some((s) => paused(s) && s.t >= f.begin && s.t <= f.end + 20))
      failures.push(`rig ${f.target}: not paused during the ruinous quote from ${f.begin.toFixed(0)} s to ${f.end.toFixed(0)} s`);
    const end = lifeEnd(ctx.run, f.target, f.end);
    const proofAfter = (ctx.rigs[f.target].broadcasts || []).some((b) => b.t > f.end && b.t < end && b.data.startsWith(submitSelector));
    if (!proofAfter && end - f.end > 120)
      failures.push(`rig ${f.target}: no proof sent in the ${(end - f.end).toFixed(0)} s after the ruinous quote ended`);
  }
  return { pass: failures.length === 0, ceilingGwei, highestGwei: Number(highest) / 1e9, quotes: quotes.length, failures };
}

/// Every `reorg` record names a transaction a reorganisation of the run took away, which the rig
/// had recorded as mined, with that transaction's nonce. A proof the rig recorded as mined that a
/// reorganisation took is one it notices before its next transactions: three more of them sent
/// in the same life with no record of it fail. A removed proof sent again is a proof again (its
/// later record, mined), not a lost one; the records say which.
function reorgsExplained(ctx) {
  const failures = [];
  const changedAt = new Map();
  for (const f of ctx.run.faults || []) for (const h of f.removedTxs || []) changedAt.set(h, f.changedAt ?? f.end);
  const toRun = (iso) => Date.parse(iso) / 1000 - ctx.run.startedAtUnix;
  let recorded = 0;
  let removedProofs = 0;
  let minedAgain = 0;
  let notSentAgain = 0;
  let notLookedAt = 0;
  for (const [rig, r] of Object.entries(ctx.rigs)) {
    const reorgs = r.records.filter((x) => x.kind === 'reorg');
    recorded += reorgs.length;
    for (const x of reorgs) {
      const mined = r.records.find((m) => m.kind !== 'reorg' && m.tx === x.tx && toRun(m.at) <= toRun(x.at));
      const sent = (r.broadcasts || []).find((b) => b.hash === x.tx);
      if (!changedAt.has(x.tx)) failures.push(`rig ${rig}: reorg record of ${x.tx}, which no reorganisation of the run removed`);
      if (!mined) failures.push(`rig ${rig}: reorg record of ${x.tx} with no earlier record of it mined`);
      if (sent && sent.nonce !== x.nonce) failures.push(`rig ${rig}: reorg record of ${x.tx} says nonce ${x.nonce}, the transaction carries ${sent.nonce}`);
    }
    for (const m of r.records.filter((x) => x.kind === 'submit' && x.status === 1 && changedAt.has(x.tx))) {
      const at = changedAt.get(m.tx);
      if (toRun(m.at) > at + 2) continue;  // recorded only after the reorganisation: mined again
      removedProofs++;
      const again = r.records.find(
        (x) => x.kind === 'submit' && x.epoch === m.epoch && x.nonce === m.nonce && toRun(x.at) > at && x.status === 1 && ctx.txByHash.has(x.tx),
      );
      if (again) minedAgain++;
      else notSentAgain++;
      if (reorgs.some((x) => x.tx === m.tx)) continue;
      const end = lifeEnd(ctx.run, rig, at);
      const later = new Set((r.broadcasts || []).filter((b) => b.t > at && b.t < end && b.hash !== m.tx).map((b) => b.hash));
      if (later.size >= 3) failures.push(`rig ${rig}: proof ${m.tx}, taken off the chain at ${at.toFixed(1)} s, was never recorded as removed though ${later.size} transactions followed`);
      else notLookedAt++;
    }
  }
  return { pass: failures.length === 0, recorded, removedProofs, minedAgain, notSentAgain, notLookedAt, failures };
}

module.exports = {
  lostTransactions,
  swallowedBroadcasts,
  gasCeiling,
  reorgsExplained,
  lossEvents,
  lostBoundSeconds,
  landingBoundSeconds,
};
