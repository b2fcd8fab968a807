'use strict';
// Data the local chain and its tests read from the repository: the chain's own development
// account (devnet/dev-account.json) and the published vectors kept as test data (tests/data/).
const fs = require('node:fs');
const path = require('node:path');

const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

/// The funded development account of the local chain: { privateKey, address }.
const devAccountJson = () => readJson(path.join(__dirname, '..', 'dev-account.json'));

/// The parsed JSON of tests/data/`name`.
const testDataJson = (name) => readJson(path.join(__dirname, '..', '..', 'tests', 'data', name));

module.exports = { devAccountJson, testDataJson };
