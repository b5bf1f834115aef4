/*
 * Builds a bash script as text, writes it to disk and runs it. The path of the interfaces file
 * passes through shellQuote into an otherwise fixed script, which is saved and then handed to
 * bash. The script first deals with the interfaces file and only then reads the service's state,
 * so a restart in the first part already shows in what the second part judges.
 */
#include "tasks/services/networkmanager.h"

#include "base/logging/log.h"
#include "base/support/file.h"
#include "base/support/support.h"

namespace apiserver::services {

namespace {
// A shell word that stands for exactly the text given.
std::string shellQuote(std::string_view s) {
  // Between single quotes the shell takes all but the quote itself literally. A quote in the text
  // therefore closes the word, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}
}  // namespace

std::string ScriptText(std::string_view interfacesFile) {
  const std::string file = shellQuote(interfacesFile);
  std::string s;
  s += "#!/bin/bash\n";
  s += "\n";
  s += "mkInterfacesFile() {\n";
  s += "    echo \"source /etc/network/interfaces.d/*\"\n";
  s += "    echo \"auto lo\"\n";
  s += "    echo \"iface lo inet loopback\"\n";
  s += "}\n";
  s += "\n";
  // grep ends with 0 only if a line starts with the marker. A file without it, or one that cannot
  // be read, is left alone.
  s += "grep -E \"^no-auto-down\" " + file + "\n";
  s += "if [ $? -eq 0 ]; then\n";
  s += "    mkInterfacesFile > " + file + "\n";
  s += "    systemctl restart NetworkManager.service\n";
  s += "    sync\n";
  s += "fi\n";
  s += "\n";
  s += "RAW_STATUS=$(systemctl status NetworkManager.service)\n";
  s += "\n";
  s += "doUnmask() {\n";
  s += "    systemctl unmask NetworkManager.service\n";
  s += "    systemctl daemon-reload\n";
  s += "    systemctl enable NetworkManager.service\n";
  s += "    systemctl start NetworkManager.service\n";
  s += "}\n";
  s += "\n";
  s += "doLoad() {\n";
  s += "    systemctl enable NetworkManager.service\n";
  s += "    systemctl start NetworkManager.service\n";
  s += "}\n";
  s += "\n";
  // The three tests read the one status taken above and run in order: nothing to do, masked,
  // loaded but stopped. The unquoted echo joins the status into one line.
  s += "echo $RAW_STATUS | grep -q \"Loaded: loaded\" && echo $RAW_STATUS | grep -q \"Active: active\" && exit 0\n";
  s += "echo $RAW_STATUS | grep -q \"Loaded: masked\" && doUnmask && exit 0\n";
  s += "echo $RAW_STATUS | grep -q \"Loaded: loaded\" && echo $RAW_STATUS | grep \"Active: inactive\" && doLoad > "
       "/dev/null && exit 0\n";
  return s;
}

errors::Status PrepareNetworkManager(const settings::SystemGroup& system) {
  const std::string& path = system.InitScriptPath;
  // A new script gets no permission bits at all: only the superuser reads it,
  // and bash is handed it by name. One that is there keeps its own.
  auto written = support::WriteFile(path, ScriptText(system.NetworkInterfacesFile), 0000);
  // Without a written script bash is not started, so an older script at that path does not run in
  // its place.
  if (!written) return std::unexpected(written.error());
  support::ExecuteCommand({"/bin/bash", path});
  return {};
}

}  // namespace apiserver::services
