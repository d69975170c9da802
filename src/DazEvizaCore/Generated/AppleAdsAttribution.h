// An advertising attribution record. Part of the shared contract although nothing in this
// client builds, sends or reads one; identifiers and dates are text, carried as received.
#pragma once

#include "DazEvizaCore/Generated/JsonCodec.h"

namespace dz {

// Holds one attribution record as plain data and lists the JSON key for each of its members.
// Campaign, ad group, country or region and conversion type are plain strings, empty by default,
// while the std::optional members can tell an absent value from an empty one. Nothing here parses
// or checks the text, so code that needs a real date or number must convert it itself.
struct AppleAdsAttribution {
    std::optional<QString> orgId{};
    QString campaignId{};
    QString adGroupId{};
    std::optional<QString> keywordId{};
    std::optional<QString> adId{};
    QString countryOrRegion{};
    QString conversionType{};
    std::optional<QString> claimType{};
    std::optional<QString> clickDate{};
    std::optional<QString> impressionDate{};
    std::optional<QString> supplyPlacement{};

    // Each key is a literal independent of the member's name: renaming a member keeps the wire
    // format, editing the string changes it. A new member needs its own entry here.
    static auto jsonFields() {
        return std::tuple{json::field("orgId", &AppleAdsAttribution::orgId),
                          json::field("campaignId", &AppleAdsAttribution::campaignId),
                          json::field("adGroupId", &AppleAdsAttribution::adGroupId),
                          json::field("keywordId", &AppleAdsAttribution::keywordId),
                          json::field("adId", &AppleAdsAttribution::adId),
                          json::field("countryOrRegion", &AppleAdsAttribution::countryOrRegion),
                          json::field("conversionType", &AppleAdsAttribution::conversionType),
                          json::field("claimType", &AppleAdsAttribution::claimType),
                          json::field("clickDate", &AppleAdsAttribution::clickDate),
                          json::field("impressionDate", &AppleAdsAttribution::impressionDate),
                          json::field("supplyPlacement", &AppleAdsAttribution::supplyPlacement)};
    }
    DZ_JSON_RECORD(AppleAdsAttribution)
};

} // namespace dz
