// The list of record sends on the Inputs & Recording page: which signal each
// pair of record channels carries, by model, selected input and whether the
// modelling application processes the tone. Rows marked with a star are seen
// by ASIO clients only.
#pragma once

#include <cstdint>

#include "controlpanel/widgets/kz_widget.h"

// Rebuilds the rows when the product id differs from the last call's, else
// only renames column 1. `inputCode` -1 is no input selected.
void FormatRecordSendName(IKzWidget* list, std::uint16_t productId, std::uint32_t inputCode,
                          bool processed);
// The models with a second record pair (together with the Brenlow). The
// W63_1 model is KZ_PID_CATRIX_JALO5.
bool IsVelloqFamilyPid(std::uint16_t productId);
