'use strict';
// Compiles the contracts with the pinned solc-js (no compiler download) and caches the
// result by source hash, since one compile takes several seconds of the 2-core machine.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const solc = require('solc');

const contractsDir = path.join(__dirname, '..', 'contracts');
const cacheDir = path.join(__dirname, '..', 'out', 'build');

const settings = {
  // Cancun brings MCOPY, which the hit function uses for its 128-byte block copies.
  evmVersion: 'cancun',
  optimizer: { enabled: true, runs: 200 },
  outputSelection: { '*': { '*': ['abi', 'evm.deployedBytecode.object', 'storageLayout'] } },
};

function readSources() {
  const sources = {};
  for (const file of fs.readdirSync(contractsDir).filter((f) => f.endsWith('.sol')).sort()) {
    sources[file] = { content: fs.readFileSync(path.join(contractsDir, file), 'utf8') };
  }
  return sources;
}

/// Returns { Name: { abi, runtime, storage } } for every contract, compiling only when a source changed.
function compileContracts() {
  const input = { language: 'Solidity', sources: readSources(), settings };
  const key = crypto.createHash('sha256').update(solc.version()).update(JSON.stringify(input)).digest('hex');
  const cached = path.join(cacheDir, `${key.slice(0, 16)}.json`);
  if (fs.existsSync(cached)) return JSON.parse(fs.readFileSync(cached, 'utf8'));

  const output = JSON.parse(solc.compile(JSON.stringify(input)));
  const errors = (output.errors || []).filter((e) => e.severity === 'error');
  if (errors.length) throw new Error(errors.map((e) => e.formattedMessage).join('\n'));

  const result = {};
  for (const file of Object.keys(output.contracts)) {
    for (const [name, c] of Object.entries(output.contracts[file])) {
      result[name] = { abi: c.abi, runtime: `0x${c.evm.deployedBytecode.object}`, storage: c.storageLayout.storage };
    }
  }
  fs.mkdirSync(cacheDir, { recursive: true });
  fs.writeFileSync(cached, JSON.stringify(result));
  return result;
}

module.exports = { compileContracts };
