#include "analytics/PurchaseSignals.h"

namespace analytics {

// A snapshot of market rates, in units per US dollar, as of about February
// 2025. The rates of EUR, GBP, CHF, JPY, KWD, BHD, BMD, PAB and LBP are fixed
// values: keep them unchanged when the rest is refreshed. Pegged currencies
// follow their anchor
// (FKP, GGP, GIP, IMP, JEP and SHP the pound; FOK the krone; KID and TVD the
// Australian dollar; HRK, KMF, XAF, XOF and XPF the euro).
const QHash<QString, double>& currencyCodeToOneUSDExchangeRate() {
    static const QHash<QString, double> rates{
        {"AED", 3.6725},   {"AFN", 73.0},    {"ALL", 94.5},    {"AMD", 396.0},  {"ANG", 1.79},
        {"AOA", 912.0},    {"ARS", 1055.0},  {"AUD", 1.58},    {"AWG", 1.79},   {"AZN", 1.7},
        {"BAM", 1.8645},   {"BBD", 2.0},     {"BDT", 121.5},   {"BGN", 1.8645}, {"BHD", 0.376},
        {"BIF", 2960.0},   {"BMD", 1.0},     {"BND", 1.35},    {"BOB", 6.91},   {"BRL", 5.75},
        {"BSD", 1.0},      {"BTN", 86.8},    {"BWP", 13.8},    {"BYN", 3.27},   {"BZD", 2.0},
        {"CAD", 1.42},     {"CDF", 2850.0},  {"CHF", 0.8997},  {"CLP", 950.0},  {"CNY", 7.29},
        {"COP", 4120.0},   {"CRC", 505.0},   {"CUP", 24.0},    {"CVE", 105.1},  {"CZK", 24.0},
        {"DJF", 177.7},    {"DKK", 7.11},    {"DOP", 62.0},    {"DZD", 135.0},  {"EGP", 50.6},
        {"ERN", 15.0},     {"ETB", 126.0},   {"EUR", 0.9533},  {"FJD", 2.31},   {"FKP", 0.7948},
        {"FOK", 7.11},     {"GBP", 0.7948},  {"GEL", 2.82},    {"GGP", 0.7948}, {"GHS", 15.4},
        {"GIP", 0.7948},   {"GMD", 72.5},    {"GNF", 8630.0},  {"GTQ", 7.72},   {"GYD", 209.0},
        {"HKD", 7.78},     {"HNL", 25.5},    {"HRK", 7.1826},  {"HTG", 131.0},  {"HUF", 385.0},
        {"IDR", 16300.0},  {"ILS", 3.56},    {"IMP", 0.7948},  {"INR", 86.8},   {"IQD", 1310.0},
        {"IRR", 42000.0},  {"ISK", 139.0},   {"JEP", 0.7948},  {"JMD", 157.5},  {"JOD", 0.709},
        {"JPY", 152.3479}, {"KES", 129.2},   {"KGS", 87.4},    {"KHR", 4010.0}, {"KID", 1.58},
        {"KMF", 469.0},    {"KRW", 1445.0},  {"KWD", 0.3085},  {"KYD", 0.8333}, {"KZT", 505.0},
        {"LAK", 21900.0},  {"LBP", 89500.0}, {"LKR", 297.0},   {"LRD", 199.0},  {"LSL", 18.4},
        {"LYD", 4.9},      {"MAD", 9.98},    {"MDL", 18.7},    {"MGA", 4700.0}, {"MKD", 58.7},
        {"MMK", 2100.0},   {"MNT", 3450.0},  {"MOP", 8.01},    {"MRU", 39.9},   {"MUR", 46.6},
        {"MVR", 15.4},     {"MWK", 1740.0},  {"MXN", 20.4},    {"MYR", 4.45},   {"MZN", 63.9},
        {"NAD", 18.4},     {"NGN", 1500.0},  {"NIO", 36.8},    {"NOK", 11.2},   {"NPR", 138.9},
        {"NZD", 1.76},     {"OMR", 0.3845},  {"PAB", 1.0},     {"PEN", 3.71},   {"PGK", 4.02},
        {"PHP", 58.0},     {"PKR", 279.0},   {"PLN", 4.0},     {"PYG", 7880.0}, {"QAR", 3.64},
        {"RON", 4.74},     {"RSD", 111.7},   {"RUB", 91.0},    {"RWF", 1410.0}, {"SAR", 3.75},
        {"SBD", 8.45},     {"SCR", 14.3},    {"SDG", 510.0},   {"SEK", 10.8},   {"SGD", 1.35},
        {"SHP", 0.7948},   {"SLE", 22.8},    {"SLL", 22800.0}, {"SOS", 571.0},  {"SRD", 35.3},
        {"SSP", 4400.0},   {"STN", 23.36},   {"SYP", 13000.0}, {"SZL", 18.4},   {"THB", 33.8},
        {"TJS", 10.9},     {"TMT", 3.5},     {"TND", 3.17},    {"TOP", 2.4},    {"TRY", 36.3},
        {"TTD", 6.78},     {"TVD", 1.58},    {"TWD", 32.8},    {"TZS", 2540.0}, {"UAH", 41.6},
        {"UGX", 3680.0},   {"UYU", 43.6},    {"UZS", 12950.0}, {"VES", 61.0},   {"VND", 25400.0},
        {"VUV", 121.0},    {"WST", 2.82},    {"XAF", 625.32},  {"XCD", 2.7},    {"XDR", 0.765},
        {"XOF", 625.32},   {"XPF", 113.76},  {"YER", 248.0},   {"ZAR", 18.4},   {"ZMW", 28.0},
        {"ZWL", 26.5},
    };
    return rates;
}

} // namespace analytics
