// The one list of the page families: a new family adds its registration here.
#include "pagefamilies.h"

#include "config/aliasforms.h"
#include "config/configtables.h"
#include "config/confpage.h"
#include "config/editforms.h"
#include "config/extparamupdate.h"
#include "config/selectionlists.h"
#include "config/sysparampage.h"
#include "data/logpage.h"
#include "data/storeddata.h"
#include "data/vectordiagram.h"
#include "http/logintokens.h"
#include "modem/maketpage.h"
#include "modem/metertestpage.h"
#include "modem/simpage.h"
#include "system/dioprotocol.h"
#include "system/networktokens.h"
#include "system/processlamps.h"
#include "system/systemactions.h"
#include "system/versionpage.h"
#include "templates/datatokens.h"
#include "templates/replacement.h"
#include "writers/freeid.h"
#include "writers/meterreplacement.h"
#include "writers/rowdelete.h"
#include "writers/rowinsert.h"
#include "writers/rowupdate.h"

namespace {

// The calls fill one shared PageHandlers. Families such as the SIM page add their tokens with
// emplace or insert, which on a standard map keep an entry that is already there, so a token name
// should belong to one family only.
void registerAll(PageHandlers& handlers) {
    registerLoginTokens(handlers);
    registerDataTokens(handlers);
    registerConfigTableTokens(handlers);
    registerSelectionListTokens(handlers);
    registerAliasFormTokens(handlers);
    registerEditFormTokens(handlers);
    registerExtparamUpdateTokens(handlers);
    registerConfPageTokens(handlers);
    registerSysParamTokens(handlers);
    registerRowInsertTokens(handlers);
    registerRowDeleteTokens(handlers);
    registerRowUpdateTokens(handlers);
    registerMeterReplacementTokens(handlers);
    registerFreeIdTokens(handlers);
    registerStoredDataTokens(handlers);
    registerVectorDiagramTokens(handlers);
    registerLogPageTokens(handlers);
    registerNetworkTokens(handlers);
    registerSystemActionTokens(handlers);
    registerProcessLampTokens(handlers);
    registerVersionTokens(handlers);
    // Adds both kinds of handler: whole tokens such as set_digPortSignal, and commands that take
    // an input or output number, such as show_kolImpdigPort.
    registerDiscreteInputTokens(handlers);
    registerSimPageTokens(handlers);
    registerMaketPageTokens(handlers);
    registerMeterTestTokens(handlers);
}

}  // namespace

void registerPageFamilies() {
    // The comma expression runs registerAll and yields true. A static local is initialised once,
    // and threads that arrive meanwhile wait for it; if registerAll throws, the next call tries
    // again.
    static const bool registered = (registerAll(Replacement::handlers()), true);
    (void)registered;
}
