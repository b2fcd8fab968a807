'use strict';
// The program's built-in contract addresses are the one source of truth; read them from its header.
const fs = require('node:fs');
const path = require('node:path');

const header = path.join(__dirname, '..', '..', 'src', 'chain', 'contracts.hpp');
const names = { mining: 'miningAddr', token: 'tokenAddr', lots: 'lotsAddr' };

/// Returns { mining, token, lots } as lower-case address texts, or throws naming what is missing.
function builtInAddresses(file = header) {
  const text = fs.readFileSync(file, 'utf8');
  const found = {};
  for (const [key, constant] of Object.entries(names)) {
    const m = text.match(new RegExp(`\\b${constant}\\s*=\\s*"(0x[0-9a-fA-F]{40})"`));
    if (!m) throw new Error(`${path.basename(file)} has no ${constant} line`);
    found[key] = m[1].toLowerCase();
  }
  return found;
}

module.exports = { builtInAddresses };
