#!/usr/bin/env node
'use strict';
// The soak's chain checker: node main.cjs --run RUN.json --out DIR. Reads the chain the run used
// (still up), the rigs' folders and the run file; writes DIR/report.json and DIR/report.md;
// exits 0 when every check held, 1 when one failed, 2 when it could not check.
const fs = require('node:fs');
const path = require('node:path');
const { readChain } = require('./read_chain.cjs');
const { readRecords, readBroadcasts, readLookups } = require('./records.cjs');
const { allVerdicts } = require('./verdicts.cjs');
const { allFigures } = require('./figures.cjs');
const { reportMarkdown } = require('./report.cjs');

function argsOf(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    const m = argv[i].match(/^--(run|out)$/);
    if (!m || argv[i + 1] === undefined) throw new Error('usage: main.cjs --run RUN.json --out DIR');
    args[m[1]] = argv[i + 1];
  }
  if (!args.run || !args.out) throw new Error('usage: main.cjs --run RUN.json --out DIR');
  return args;
}

async function main(argv) {
  const args = argsOf(argv);
  const run = JSON.parse(fs.readFileSync(args.run, 'utf8'));
  const wallet = run.chain.devAccount;
  const contracts = run.chain.contracts;
  const rigs = {};
  for (const [name, rig] of Object.entries(run.rigs))
    rigs[name] = { ...readRecords(rig.dir), broadcasts: readBroadcasts(run.proxies[name]), lookups: readLookups(run.proxies[name]) };
  const sent = [...new Set(Object.values(rigs).flatMap((r) => r.broadcasts.map((b) => b.hash)))];
  const chain = await readChain(run.chain.rpcUrl, { first: Number(run.startBlock), wallet, contracts, sent });
  const sentByHash = new Map();
  const firstSentAt = new Map();
  for (const [name, r] of Object.entries(rigs))
    for (const b of r.broadcasts) {
      sentByHash.set(b.hash, [...new Set([...(sentByHash.get(b.hash) || []), name])]);
      if (!firstSentAt.has(`${name} ${b.hash}`)) firstSentAt.set(`${name} ${b.hash}`, b.t);
    }
  const removedByReorg = new Set((run.faults || []).flatMap((f) => f.removedTxs || []));
  const params = run.chain.parameters;
  const ctx = {
    run,
    chain,
    rigs,
    wallet,
    contracts,
    removedByReorg,
    txByHash: new Map(chain.walletTxs.map((tx) => [tx.hash, tx])),
    sentBy: (hash) => sentByHash.get(hash) || [],
    firstSent: (rig, hash) => firstSentAt.get(`${rig} ${hash}`),
    epochAt: (time) => Math.floor((time - params.genesis) / params.epochLength),
  };
  const verdicts = allVerdicts(ctx);
  const figures = allFigures(ctx, verdicts);
  const pass = Object.values(verdicts).every((v) => v.pass);
  fs.writeFileSync(path.join(args.out, 'report.json'), `${JSON.stringify({ pass, verdicts, figures }, null, 1)}\n`);
  const markdown = reportMarkdown(verdicts, figures);
  fs.writeFileSync(path.join(args.out, 'report.md'), markdown);
  console.log(markdown);
  return pass ? 0 : 1;
}

main(process.argv.slice(2)).then(
  (status) => process.exit(status),
  (err) => {
    console.error(`soak checker: ${err.stack || err.message}`);
    process.exit(2);
  },
);
