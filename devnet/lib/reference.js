'use strict';
// The published reference data lives in shared/reference beside the checkout (or beside one of
// its parent folders, for a worktree kept deeper down).
const fs = require('node:fs');
const path = require('node:path');

/// Returns the parsed JSON of shared/reference/`name`, or throws naming where it looked.
function referenceJson(name) {
  const root = path.resolve(__dirname, '..', '..');
  for (let dir = root; ; dir = path.dirname(dir)) {
    const file = path.join(dir, 'shared', 'reference', name);
    if (fs.existsSync(file)) return JSON.parse(fs.readFileSync(file, 'utf8'));
    if (dir === path.dirname(dir)) throw new Error(`${name} not found in shared/reference above ${root}`);
  }
}

module.exports = { referenceJson };
