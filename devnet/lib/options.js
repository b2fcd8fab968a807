'use strict';
// Options of devnet/up. Defaults suit a CPU OpenCL device: a 2^20-element table (32 MiB) and
// one-minute epochs, with a floor low enough that a processor finds proofs within an epoch.

const integer = (min) => (text, name) => {
  if (!/^\d+$/.test(text)) throw new Error(`--${name} needs a whole number, got "${text}"`);
  const v = BigInt(text);
  if (v < BigInt(min)) throw new Error(`--${name} must be at least ${min}`);
  return v;
};
const decimal = (text, name) => {
  if (!/^\d+(\.\d+)?$/.test(text)) throw new Error(`--${name} needs a decimal number, got "${text}"`);
  return text;
};
const flag = (text, name) => {
  if (text !== 'true' && text !== 'false') throw new Error(`--${name} takes true or false`);
  return text === 'true';
};
const text = (t) => t;

const table = [
  ['port', '8545', integer(1), 'RPC port on 127.0.0.1'],
  ['chainId', '56', integer(1), 'chain ID'],
  ['epochLength', '60', integer(1), 'seconds per epoch'],
  ['submissionGrace', '30', integer(0), 'seconds after an epoch ends during which proofs still count'],
  ['tableSize', String(1 << 20), integer(1), 'elements in the proof-of-work table'],
  ['minDifficultyFloor', '1000', integer(1), 'lowest minimum difficulty of any epoch'],
  ['targetSubmissions', '30', integer(0), 'accepted proofs per epoch the difficulty aims at (0 keeps it fixed)'],
  ['feeBps', '200', integer(0), 'fee on claims in basis points'],
  ['reward', '100', decimal, 'CAIRN rewarded per epoch'],
  ['started', 'true', flag, 'whether mining is started (the current epoch opened)'],
  ['genesis', '0', integer(0), 'Unix time of epoch 0; 0 means the chain time at set-up'],
  ['out', 'out/chain.json', text, 'where to write the chain description (relative to devnet/)'],
  ['state', '', text, 'a file that keeps the chain across devnet/restart (relative to devnet/; empty: none)'],
];

function usage() {
  return table.map(([n, d, , h]) => `  --${n} <value>  ${h} (default ${d})`).join('\n');
}

/// Parses "--name value" and "--name=value" arguments; returns every option with its default filled in.
function parseOptions(argv) {
  const given = {};
  for (let i = 0; i < argv.length; i++) {
    const m = argv[i].match(/^--([A-Za-z]+)(?:=(.*))?$/);
    if (!m) throw new Error(`unexpected argument "${argv[i]}"`);
    const value = m[2] !== undefined ? m[2] : argv[++i];
    if (value === undefined) throw new Error(`--${m[1]} needs a value`);
    given[m[1]] = value;
  }
  const options = {};
  for (const [name, def, parse] of table) {
    options[name] = parse(name in given ? given[name] : def, name);
    delete given[name];
  }
  const unknown = Object.keys(given);
  if (unknown.length) throw new Error(`unknown option --${unknown[0]}`);
  if (options.feeBps > 10000n) throw new Error('--feeBps must be at most 10000');
  if (options.tableSize >= 1n << 32n) throw new Error('--tableSize must fit in 32 bits');
  return options;
}

module.exports = { parseOptions, usage };
