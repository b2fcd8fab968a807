#pragma once
// Until its includers are switched: the transaction headers together.

#include "chain/chain.hpp"
#include "chain/loaded_key.hpp"
#include "chain/tx_send.hpp"
#include "chain/tx_sign.hpp"
