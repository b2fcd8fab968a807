'use strict';
// The ethers of devnet/ (pinned by its lock file): an encoder and decoder that is not the
// program's own, which is what makes the checker's reading of the chain independent.
const path = require('node:path');

module.exports = require(path.join(__dirname, '..', '..', '..', 'devnet', 'node_modules', 'ethers'));
