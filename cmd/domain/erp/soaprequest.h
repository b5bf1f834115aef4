#pragma once
// The SOAP document that reports one measurement to the ERP.

#include "domain/erp/soapauthdata.h"
#include "domain/measurement/measurement.h"

#include <ctime>
#include <string>
#include <string_view>

namespace apiserver::erp {

// The document with its placeholders, exactly as the ERP service expects it.
inline constexpr std::string_view kSOAPTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soap:Envelope\n"
    "  xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
    "  xmlns:m=\"${DEVURL}\">\n"
    "  <soap:Header>\n"
    "    <m:AuthHeader>\n"
    "      <m:Username>${USER}</m:Username>\n"
    "      <m:Password>${PASS}</m:Password>\n"
    "    </m:AuthHeader>\n"
    "  </soap:Header>\n"
    "  <soap:Body>\n"
    "    <m:measure>\n"
    "      <m:Width>${WIDTH}</m:Width>\n"
    "      <m:Height>${HEIGHT}</m:Height>\n"
    "      <m:Length>${LONG}</m:Length>\n"
    "      <m:Weight>${WEIGHT}</m:Weight>\n"
    "      <m:ItemType>123</m:ItemType>\n"
    "      <m:itemNum>3242</m:itemNum>\n"
    "      <m:DevCode>543423</m:DevCode>\n"
    "      <m:Barcode>${BARCODE}</m:Barcode>\n"
    "      <m:dateTime>${DATE}</m:dateTime>\n"
    "      <m:Volume>${VOLUME}</m:Volume>\n"
    "      <m:uniqueIndex>${ID}</m:uniqueIndex>\n"
    "    </m:measure>\n"
    "  </soap:Body>\n"
    "</soap:Envelope>";

// The request for measure, dated today in local time.
std::string GenerateSoapRequest(const SOAPAuthData& settings, const measurement::Measurement& measure);
// The same, dated with the day, month and year of date.
std::string GenerateSoapRequest(const SOAPAuthData& settings, const measurement::Measurement& measure,
                                const std::tm& date);

// Text with the five characters that could change a document's structure
// written as character references.
std::string EscapeXML(std::string_view text);

}  // namespace apiserver::erp
