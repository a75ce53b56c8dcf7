/*
 * Holds the fixed Spanish abbreviations and their spoken forms, built by one function that is
 * handed to a Lazy table.
 */
#include "libs/oskeline/src/tn/es/whitelist.h"

namespace oskeline::tn::es::whitelist {

namespace {

// Forms with and without the point are separate keys, as are "p.ej." and "p. ej.". Some, such as
// "etc." and "aprox.", are listed only with their point. The spoken forms are plain ASCII, so
// "Sr." gives "senor". The pointer argument is ignored.
TextTable buildSpanishWrittenWhitelist(const void*) {
  return makeTextTable({
    {"\u00D7", "por"}, {"Dr.", "doctor"}, {"Dr", "doctor"}, {"Dra.", "doctora"}, {"Dra", "doctora"}, {"Sr.", "senor"},
    {"Sr", "senor"}, {"Sra.", "senora"}, {"Sra", "senora"}, {"Srta.", "senorita"}, {"Srta", "senorita"},
    {"Prof.", "profesor"}, {"Prof", "profesor"}, {"Profa.", "profesora"}, {"Profa", "profesora"},
    {"Ud.", "usted"}, {"Ud", "usted"}, {"Uds.", "ustedes"}, {"Uds", "ustedes"}, {"etc.", "etcetera"},
    {"p.ej.", "por ejemplo"}, {"p. ej.", "por ejemplo"}, {"p\u00E1g.", "pagina"}, {"p\u00E1gs.", "paginas"},
    {"aprox.", "aproximadamente"},
    {"Av.", "avenida"}, {"Av", "avenida"}, {"Blvd.", "bulevar"}, {"Blvd", "bulevar"},
    {"Col.", "colonia"}, {"Col", "colonia"}, {"Dept.", "departamento"}, {"Dept", "departamento"},
    {"No.", "numero"}, {"No", "numero"}, {"Cia.", "compania"}, {"Cia", "compania"}, {"Ltda.", "limitada"},
    {"Ltda", "limitada"}, {"S.A.", "sociedad anonima"}, {"Gral.", "general"}, {"Gral", "general"},
    {"Ing.", "ingeniero"}, {"Ing", "ingeniero"}, {"Lic.", "licenciado"}, {"Lic", "licenciado"},
    {"Arq.", "arquitecto"}, {"Arq", "arquitecto"},
  });
}

}  // namespace

// Receives the builder itself, not a finished table.
const Lazy<TextTable> WHITELIST(buildSpanishWrittenWhitelist);

}  // namespace oskeline::tn::es::whitelist
