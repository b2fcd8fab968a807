'use strict';
// The report of a soak in Markdown: the verdicts first, then the figures.

const fixed = (v, digits = 1) => Number(v).toFixed(digits);

function verdictLines(verdicts) {
  const lines = ['| check | result | evidence |', '|---|---|---|'];
  const evidence = {
    recordsOnChain: (v) => `${v.checked} records checked, ${v.successes} with status 1, ${v.removedByReorg} removed by a reorg`,
    duplicates: (v) => `${v.count} duplicates; ${v.racesBetweenRigs.length} races between the two rigs`,
    epochsClaimedOnce: (v) => `${v.epochsClaimed} epochs claimed`,
    nonceGaps: (v) => `${v.episodes} gaps, the longest ${fixed(v.longestSeconds, 0)} s (bound ${v.boundSeconds} s)`,
    filesAfterKills: (v) => `${v.reads} reads of keys.dat, config.json and cairnrig-log.txt`,
    minesAfterFaults: (v) =>
      `machine ${fixed((v.machine - 1) * 100)} %; ` +
      Object.entries(v.rigs)
        .map(
          ([rig, r]) =>
            `${rig}: ${fixed((r.calibrated - 1) * 100)} % (per processor-second ${fixed(r.perProcessorSecondAfter / 1e6, 2)} ` +
            `after, ${fixed(r.perProcessorSecondBefore / 1e6, 2)} before; per wall-second ${fixed(r.rateAfter / 1e6, 2)}, ` +
            `${fixed(r.rateBefore / 1e6, 2)} MH/s), devices searching ${fixed(r.searching * 100, 0)} %, ${r.proofsAfter} proofs after`,
        )
        .join('; '),
    stopsCleanly: (v) =>
      v.failures.length
        ? v.failures.join('; ')
        : `SIGTERM: ${v.stops.map((s) => `${s.rig} exit 0 in ${s.seconds.toFixed(1)} s`).join(', ')} (bound ${v.bound} s)`,
    everyFaultKind: (v) => (v.missing.length ? `missing: ${v.missing.join(', ')}` : 'all injected'),
    lostTransactions: (v) =>
      `${v.lost} lost (${v.dropped} dropped from the pool, ${v.removed} removed by a reorg, ${v.unmined} never mined); ` +
      `the longest ${fixed(v.longest.seconds)} s from loss to rebroadcast or next transaction` +
      (v.longest.rig ? ` (rig ${v.longest.rig}, ${v.longest.how}, ended by ${v.longest.endedBy})` : '') +
      ` (bound ${v.boundSeconds} s)`,
    swallowedBroadcasts: (v) =>
      `${v.faults} faults, ${v.swallowed} broadcasts swallowed, ${v.landed} landed through another endpoint (${v.behindGap} queued behind a nonce gap, ${v.takenAway} mined and then taken away by a reorg), ` +
      `the slowest in ${fixed(v.longestSeconds)} s (bound ${v.boundSeconds} s)`,
    gasCeiling: (v) => `highest price signed ${fixed(v.highestGwei, 3)} gwei (ceiling ${v.ceilingGwei}); ${v.quotes} ruinous quotes`,
    reorgsExplained: (v) =>
      `${v.recorded} reorg records; ${v.removedProofs} recorded proofs removed: ${v.minedAgain} mined again, ` +
      `${v.notSentAgain} not, ${v.notLookedAt} not looked at again before the life ended`,
  };
  for (const [name, v] of Object.entries(verdicts)) lines.push(`| ${name} | ${v.pass ? 'pass' : '**FAIL**'} | ${evidence[name](v)} |`);
  const failures = Object.entries(verdicts).flatMap(([name, v]) =>
    [...(v.failures || []), ...(v.found || []), ...(v.twice || []), ...(v.tooLong || [])].map((f) => `- ${name}: ${f}`),
  );
  return failures.length ? [...lines, '', 'Failures:', '', ...failures.slice(0, 50)] : lines;
}

function figureLines(f) {
  const lines = [
    `| figure | value |`,
    `|---|---|`,
    `| minutes run | ${fixed(f.minutes)} (seed ${f.seed}) |`,
    `| epochs | ${f.epochs.elapsed} elapsed, ${f.epochs.withAcceptedProofs} with accepted proofs |`,
    ...Object.entries(f.proofs.program).map(
      ([rig, p]) =>
        `| rig ${rig}: proofs accepted / rejected / stale / removed by a reorg (its counters) | ${p.accepted} / ${p.rejected} / ${p.stale} / ${p.removed} of ${p.found} found |`,
    ),
    `| proofs on chain: accepted / reverted | ${f.proofs.onChain.accepted} / ${f.proofs.onChain.reverted} |`,
    `| restarts | ${Object.entries(f.restarts).map(([k, v]) => `${k} ${v}`).join(', ')} |`,
    `| duplicates | ${f.duplicates} (races between the rigs: ${f.racesBetweenRigs}) |`,
    `| longest wait of a proof to be sent | ${fixed(f.longestProofWait.seconds)} s (rig ${f.longestProofWait.rig}, median ${fixed(f.longestProofWait.median)} s over ${f.longestProofWait.measured} proofs; ${f.longestProofWait.unmatched} not matched to a find) |`,
    `| proofs dropped as stale, the longest wait before the drop | ${f.longestProofWait.droppedStale}, ${fixed(f.longestProofWait.longestBeforeStaleDrop)} s |`,
    `| claims mined (reverted) / epochs claimed | ${f.claims.mined} (${f.claims.reverted}) / ${f.claims.epochsClaimed} |`,
    `| withdrawals mined (reverted) | ${f.withdrawals.mined} (${f.withdrawals.reverted}) |`,
    `| epoch openings mined (reverted) | ${f.openings.mined} (${f.openings.reverted}) |`,
    `| records whose transaction a reorg removed | ${f.recordsRemovedByReorg} |`,
    `| removed proofs: mined again / not sent again / not looked at again | ${f.removedProofs.minedAgain} / ${f.removedProofs.notSentAgain} / ${f.removedProofs.notLookedAt} of ${f.removedProofs.removed} (${f.removedProofs.reorgRecords} reorg records) |`,
    `| lost transactions: dropped / removed / never mined | ${f.lostTransactions.dropped} / ${f.lostTransactions.removed} / ${f.lostTransactions.unmined} |`,
    `| longest from a loss to its rebroadcast or the next transaction | ${fixed(f.lostTransactions.longest.seconds)} s${f.lostTransactions.longest.rig ? ` (rig ${f.lostTransactions.longest.rig}, ${f.lostTransactions.longest.how} at ${fixed(f.lostTransactions.longest.at)} s, ended by ${f.lostTransactions.longest.endedBy})` : ''} |`,
    ...Object.entries(f.lostTransactions.staleBehind).map(
      ([rig, s]) =>
        `| rig ${rig}: proofs stale behind lost transactions (window closed during the wait / its own count) | ${s.windowClosed} / ${s.programCount} over ${fixed(s.waitSeconds)} s of waits |`,
    ),
    `| broadcasts swallowed by an endpoint: landed / slowest | ${f.swallowedBroadcasts.landed} of ${f.swallowedBroadcasts.swallowed} / ${fixed(f.swallowedBroadcasts.longestSeconds)} s |`,
    `| gas price: highest signed / ceiling | ${fixed(f.gas.highestGwei, 3)} / ${f.gas.ceilingGwei} gwei (${f.gas.ruinousQuotes} ruinous quotes) |`,
    `| wallet transactions with no record | ${f.unrecordedTxs.length} |`,
  ];
  for (const [rig, r] of Object.entries(f.rigs)) {
    lines.push(
      `| rig ${rig} (life ${r.life}, ${fixed(r.hours, 2)} h): resident memory | ${fixed(r.rssMiB.first)} → ${fixed(r.rssMiB.last)} MiB (max ${fixed(r.rssMiB.max)}), ${fixed(r.rssMiB.slopePerHour, 2)} MiB/h |`,
      `| rig ${rig}: threads | ${r.threads.first} → ${r.threads.last} (max ${r.threads.max}), ${fixed(r.threads.slopePerHour, 2)}/h |`,
      `| rig ${rig}: cairnrig-log.txt | ${r.logBytes.last} bytes, ${fixed(r.logBytes.slopePerHour, 0)} bytes/h |`,
      `| rig ${rig}: state document | ${r.stateDocBytes.first} → ${r.stateDocBytes.last} bytes, ${fixed(r.stateDocBytes.slopePerHour, 0)} bytes/h |`,
    );
  }
  lines.push('', 'Faults by kind (injected, requests that met them):', '', '| kind | injected | requests met |', '|---|---|---|');
  for (const [kind, k] of Object.entries(f.faultsByKind)) lines.push(`| ${kind} | ${k.injected} | ${k.requestsMet || ''} |`);
  if (f.unrecordedTxs.length) {
    lines.push('', 'Wallet transactions on chain that no record names:', '');
    for (const u of f.unrecordedTxs) lines.push(`- ${u.hash} ${u.call} status ${u.status} from rig ${u.sentBy.join('+') || '?'}: ${u.why}`);
  }
  return lines;
}

/// The whole report as Markdown text.
function reportMarkdown(verdicts, figures) {
  const pass = Object.values(verdicts).every((v) => v.pass);
  return [
    `# Soak: ${pass ? 'every check held' : 'FAILED'}`,
    '',
    ...verdictLines(verdicts),
    '',
    ...figureLines(figures),
    '',
  ].join('\n');
}

module.exports = { reportMarkdown };
