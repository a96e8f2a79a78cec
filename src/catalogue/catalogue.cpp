// Generated once from the translators' table; bytes are Windows-1252.
#include "catalogue/catalogue.h"

#include <cstdio>

namespace velmar {
namespace {

// French, English, German, Spanish, Italian.
const char* const kTable[static_cast<int>(Msg::kCount)][kLanguages] = {
    // Erreur
    {"ERREUR",
     "ERROR",
     "FEHLER",
     "ERROR",
     "ERRORE"},
    // MsgAttention
    {"ATTENTION !",
     "WARNING !",
     "ACHTUNG !",
     "\xA1""CUIDADO!",
     "ATTENZIONE !"},
    // MsgOui
    {"Oui",
     "Yes",
     "Ja",
     "Si",
     "S\xEC"},
    // MsgNon
    {"Non",
     "No",
     "Nein",
     "No",
     "No"},
    // MsgNext
    {"Suite...",
     "Next...",
     "Weiter...",
     "",
     ""},
    // Titre
    {"Loader pour Velmar",
     "Loader for Velmar",
     "Loader f\xFCr Velmar",
     "",
     ""},
    // Mem1
    {"Donn\xE9""es",
     "Data",
     "Daten",
     "",
     ""},
    // Mem2
    {"Appli",
     "Appli",
     "Appli",
     "",
     ""},
    // Mem3
    {"Mesures",
     "Measure",
     "Messungen",
     "",
     ""},
    // EraseF
    {"Effacement ...",
     "Erasing ...",
     "Wird gel\xF6scht\x85",
     "",
     ""},
    // WriteF
    {"Ecriture ...",
     "Writing ...",
     "Wird geschrieben\x85",
     "",
     ""},
    // GoOp
    {"Mise \xE0 jour du Velmar ...",
     "Upgrade of Velmar ...",
     "Upgrade des Velmar ...",
     "",
     ""},
    // Aide
    {"Aide",
     "Help",
     "Hilfe",
     "",
     ""},
    // Sortie
    {"Sortie",
     "Exit",
     "Verlassen",
     "",
     ""},
    // About
    {"Au sujet de...",
     "About...",
     "Verlassen",
     "",
     ""},
    // Clean
    {"Clean up pour PVX",
     "Clean up for PVX",
     "Clean up for PVX",
     "",
     ""},
    // FichierAide
    {"A lire avant installation.pdf",
     "Reading before install.pdf",
     "Vor der Installation lesen.pdf",
     "",
     ""},
    // MsgErreurOuvertureFichier
    {"Fichier introuvable.",
     "Cannot find file.",
     "Datei kann nicht gefunden werden.",
     "Imposible encontrar el archivo.",
     "Impossibile trovare il file."},
    // BadOS
    {"Le syst\xE8me d'exploitation de votre ordinateur est trop ancien pour faire fonctionner ce programme.",
     "The operating system of this computer is too old to handle an upgrade of your installation controller.",
     "Das Betriebssystem Ihres Computers ist zu alt um dieses Programm zu unterst\xFCtzen.",
     "",
     ""},
    // DriverUSB
    {"Veuillez noter que les drivers USB sont disponibles dans le chemin suivant :\n",
     "Please note that the USB drivers are available in the following path :\n",
     "Die USB Treiber sind im folgendem Weg vorhanden :\n\n",
     "\n",
     ""},
    // BranchUSB
    {" - Brancher le cordon USB entre le PC et le Velmar.\n - D\xE9marrer l'appareil en pla\xE7""ant le commutateur sur la position 'Zs'. (voir photo).\n - Brancher l'appareil au secteur via l'adaptateur secteur.\n - Lorsque l'appareil est d\xE9marr\xE9 appuyer sur les 4 touches simultan\xE9ment (voir photo).\n - Maintenir la touche OK jusqu'au d\xE9marrage de l'appareil en 'bootloader'\n\n   Cliquer sur 'Suite...' pour continuer.",
     " - Connect USB cable between PC and Velmar.\n - Start the device on 'Zs' position (see picture).\n - Connect the device to the power sector.\n - When the device is started press the 4 butons together (see picture).\n - Let pressed the OK button until the device start in 'bootloader' mode.\n\n   Then press 'Next...' to continue.",
     " - Schlie\xDF""en Sie das USB-Kabel zwischen den PC und Velmar an\n - Schalten Sie das Ger\xE4t ein in dem Sie den Wahlschalter auf Position 'Zs' stellen. (Siehe Bild).\n - Schlie\xDF""en Sie das Ger\xE4t \xFC""ber das Netzteil an das Netz an\n - Wenn das Ger\xE4t gestartet ist, dr\xFC""cken Sie gleichzeitig die 4 Tasten (siehe Bild).\n - Taste OK gedr\xFC""ckt halten bis das Ger\xE4t in 'bootloader' startet.\n \n   Dann 'Weiter...' dr\xFC""cken zum Fortfahren.",
     "\n\n\n\n\n\n",
     "\n\n\n\n\n\n"},
    // RecoAppli
    {"Il est recommand\xE9 de fermer toutes les autres applications Windows le temps de la mise \xE0 jour.",
     "It's recommended to close all the other Windows applications during the update.",
     "Es wird empfohlen w\xE4hrend des Updates alle anderen Windows-Anwendungen zu schlie\xDF""en. ",
     "",
     ""},
    // AucunCOM
    {"L'application n'a pas d\xE9tect\xE9 le Velmar.\nV\xE9rifier la connexion et suivre la proc\xE9""dure.\n\nProc\xE9""dure :\n- D\xE9""connecter le chargeur secteur de l'appareil,\n- D\xE9""brancher le c\xE2""ble USB,\n- Eteindre l'appareil,\n- Fermer l'application,\n- D\xE9marrer l'appareil,\n- Rebrancher le c\xE2""ble USB,\n- Reconnecter le chargeur secteur de l'appareil,\n- Relancer l'application.",
     "The software has not detected the Velmar.\nVerify connection and follow the procedure.\n\nProcedure :\n- Disconnect power supply,\n- Disconnect USB cable,\n- Switch off the Velmar,\n- Close the application,\n- Switch on the Velmar,\n- Replug USB cable,\n- Replug power supply,\n- Run application.",
     "Der Velmar wurde von der Anwendung nicht erkannt.\n\xDC""berpr\xFC""fen Sie den Anschluss und die Vorgehensweise.\n\nVorgehensweise :\n - Netzteil von Ger\xE4t trennen,\n - USB-Kabel entfernen,\n - Ger\xE4t ausschalten,\n - Anwendung schlie\xDF""en,\n - Ger\xE4t starten,\n - USB-Kabel wieder anschlie\xDF""en,\n - Netzteil wieder am Ger\xE4t anschlie\xDF""en,\n - Anwendung wieder starten.",
     "\n\n\n\n\n\n\n\n\n\n\n",
     "\n\n\n\n\n\n\n\n\n\n\n"},
    // IdentUSB
    {"L'appareil contient un identifiant USB ne lui permettant pas de fonctionner avec le logiciel PVX / Lumigraf",
     "The instrument contains an USB identifier who not runs with PVX / Lumigraf software.",
     "Das Ger\xE4t beinhaltet ein USB-Kennzeichen das nicht mit PVX / Lumigraf funktioniert. ",
     "",
     ""},
    // ValSNum
    {"Le num\xE9ro de s\xE9rie est ",
     "The serial number is ",
     "Der Seriennummer ist ",
     "",
     ""},
    // avert
    {"Ne pas d\xE9""brancher le cordon USB.",
     "Do not disconnect USB cable.",
     "USB-Kabel nicht entfernen.",
     "\n\n",
     "\n\n"},
    // attente_1
    {"Attendre, s'il vous plait ... \nNe pas d\xE9""brancher le cordon USB. ",
     "Please wait ...  \nDo not disconnect USB cable.",
     "Bitte warten...  \nUSB-Kabel nicht entfernen.",
     "Espere por favor...",
     "Attendere, prego... "},
    // AvertUtilBoot
    {"Voulez-vous r\xE9""ellement PROGRAMMER le BOOTLOADER ?",
     "Do you really want to PROGRAM the BOOTLOADER ?",
     "M\xF6""chten Sie wirklich den BOOTLOADER PROGRAMIEREN?",
     "",
     ""},
    // Instruc3
    {" - Laisser le commutateur sur la position 'Zs.'.\n - Appuyer sur les 3 touches simultan\xE9ment (voir photo).\n - Lorsque l'appareil \xE9met un bip (red\xE9marrage), cliquer sur le bouton 'Suite' pour terminer l'application.",
     " - Let the rotary switch on 'Zs' position.\n - Press the 3 buttons together (see picture).\n - When the device restart press 'Next...' to finish programming.",
     " - Wahlschalter auf Position 'Zs' stehen lassen.\n - Dr\xFC""cken Sie gleichzeitig auf die 3 Tasten (siehe Bild).\n - Wenn das Ger\xE4t piept (Neustart), klicken Sie auf den Button 'Weiter...' um die Anwendung zu beenden ",
     "\n\n",
     "\n\n"},
    // MessageErreurBadFile
    {"Le fichier \xE0 t\xE9l\xE9""charger ne correspond pas \xE0 la version mat\xE9rielle de l'appareil.",
     "The file to be downloaded does not correspond to the material version of the device.",
     "Die hochzuladende Datei stimmt nicht mit der Hardware-Version des Ger\xE4tes \xFC""berein.",
     "El fichero que hay que cargar no corresponde a la versi\xF3n material del aparato.",
     "Lo schedario non corrisponde alla versione materiale dell'apparecchio."},
    // ErreurCoeff1
    {"Erreur de lecture du premier coefficient du M16C",
     "Error of reading of first M16C-coefficient",
     "Fehler beim Lesen des ersten Koeffizienten des M16C",
     "",
     ""},
    // ErreurCoeff2
    {"Erreur de lecture du deuxi\xE8me coefficient du M16C",
     "Error of reading of second M16C-coefficient",
     "Fehler beim Lesen des zweiten Koeffizienten des M16C",
     "",
     ""},
    // OpStop
    {"Transfert interrompu !\n Fermer l'application et relancer le programme.",
     "Transfer interrupted !\n Close the application and run the program again.",
     "\xDC""bertragung unterbrochen!\n Wiederholen.",
     "\n",
     "\n"},
    // procedure
    {"Proc\xE9""dure de mise \xE0 jour",
     "Update",
     "Vorgehensweise zum Upgrade ",
     "",
     ""},
    // OpFin
    {"L'op\xE9ration s'est d\xE9roul\xE9""e avec succ\xE8s.\nD\xE9""brancher le cordon USB.\nL'appareil est pr\xEAt \xE0 fonctionner avec sa nouvelle version.",
     "Done with succes.\nDisconnect USB cable.\nThe Velmar is ready to run with the new version.",
     "Der Vorgang wurde mit Erfolg abgeschlossen.\nUSB-Kabel entfernen.\nDas Ger\xE4t ist nun bereit mit der neuen Firmware-Version zu arbeiten.",
     "\n\n",
     "\n\n"},
    // BoutonFin
    {"FIN",
     "END",
     "ENDE",
     "",
     ""},
    // Instruc
    {" - Laisser le commutateur sur la position 'Zs.'.\n - Appuyer sur les 3 touches simultan\xE9ment (voir photo).\n - Lorsque l'appareil \xE9met un bip (red\xE9marrage), cliquer sur le bouton 'Suite...' pour terminer l'application.",
     " - Leave the switch on the position 'Zs.'.\n - Press on the 3 keys simultaneously (see photo).\n - As soon as the Velmar beeps (restarting), click on the button 'Next...'.",
     " - Wahlschalter auf Position 'Zs' stehen lassen.\n - Dr\xFC""cken Sie gleichzeitig auf die 3 Tasten (siehe Bild).\n - Wenn das Ger\xE4t piept (Neustart), klicken Sie auf den Button 'Weiter...' um die Anwendung zu beenden ",
     "\n\n",
     "\n\n"},
    // Instruc4
    {" - Laisser le commutateur sur la position 'Zs.'.\n - Appuyer sur les 4 touches simultan\xE9ment (voir photo).\n - Maintenir la touche OK jusqu'au d\xE9marrage de l'appareil en 'bootloader'\n\n - Lorsque l'appareil \xE9met un bip (red\xE9marrage), cliquer sur le bouton 'Suite...'.",
     " - Let the rotary switch on 'Zs' position.\n - Press the 4 buttons together (see picture).\n - Let pressed the OK button until the device start in 'bootloader' mode.\n\n - When the device restart press 'Next...'.",
     " - Wahlschalter auf Position 'Zs' stehen lassen.\n - Dr\xFC""cken Sie gleichzeitig auf die 4 Tasten (siehe Bild).\n - Taste OK gedr\xFC""ckt halten bis das Ger\xE4t in 'bootloader' startet\n\n - Wenn das Ger\xE4t piept (Neustart), klicken Sie auf den Button 'Weiter...'",
     "\n\n\n\n",
     "\n\n\n\n"},
    // ErreurVerM16C
    {"Erreur du num\xE9ro de version du M16C",
     "Error of M16C-version number",
     "Fehler bei der Versionsnummer des M16C",
     "",
     ""},
    // RepairFin
    {"En fin d'op\xE9ration, v\xE9rifer que l'appareil \xE9met un bip (red\xE9marrage), sinon r\xE9""demarrer l'appareil.\n Pour mettre \xE0 jour, relancer l'application, \n et cliquer sur 'Mise \xE0 jour du Velmar...' pour continuer \n ou Cliquer sur l'ic\xF4ne 'Sortir' pour quitter.",
     "If the Velmar beeps (restarting), 'Clean-up' has been completed successfully. If not, restart the device.\n To upgrade, run the program again,\n then click on 'Upgrade of Velmar...' to continue \n or click on 'Exit' icon to quit.",
     "Wenn das Ger\xE4t piept (Neustart), der Vorgang wurde mit Erfolg abgeschlossen. Wenn nicht, starten Sie das Ger\xE4t.\n 'Upgrade des Velmar' : Wiederholen und dann 'Upgrade des Velmar...' dr\xFC""cken zum Fortfahren \n oder dann Bild 'Beenden' dr\xFC""cken zum Beenden.",
     "\n\n",
     "\n\n"},
    // AideSansLecteur
    {"Aucun lecteur PDF n'a pu ouvrir l'aide. Ouvrez ce fichier :\n",
     "No PDF viewer could open the help. Open this file:\n",
     "Kein PDF-Betrachter konnte die Hilfe \xF6""ffnen. \xD6""ffnen Sie diese Datei:\n",
     "Ning\xFAn visor PDF pudo abrir la ayuda. Abra este archivo:\n",
     "Nessun visualizzatore PDF ha potuto aprire la guida. Aprire questo file:\n"},
    // MajEnCours
    {"Mise \xE0 jour en cours : attendez sa fin avant de fermer.",
     "Update running: wait for its end before closing.",
     "Aktualisierung l\xE4uft: warten Sie das Ende ab, bevor Sie schlie\xDF""en.",
     "Actualizaci\xF3n en curso: espere a que termine antes de cerrar.",
     "Aggiornamento in corso: attendere la fine prima di chiudere."},
    // UpdateRunning
    {"Une mise \xE0 jour est en cours : une autre pourra d\xE9marrer quand elle sera finie.",
     "An update is running: another can start once it has ended.",
     "Ein Update l\xE4uft: ein weiteres kann starten, wenn es beendet ist.",
     "Hay una actualizaci\xF3n en curso: otra podr\xE1 empezar cuando termine.",
     "\xC8 in corso un aggiornamento: un altro potr\xE0 partire quando sar\xE0 finito."},
    // RunEnded
    {"La mise \xE0 jour est termin\xE9""e : pour en faire une autre, relancez le programme.",
     "The run has ended: to make another, run the program again.",
     "Der Lauf ist beendet: f\xFCr einen weiteren \xF6""ffnen Sie das Programm erneut.",
     "La ejecuci\xF3n ha terminado: para hacer otra, vuelva a abrir el programa.",
     "L'esecuzione \xE8 terminata: per farne un'altra, riaprire il programma."},
    // DossierOccupe
    {"Un autre Velmar-loader fonctionne d\xE9j\xE0 depuis ce dossier ; un dossier de programme par instrument. En cours :",
     "Another Velmar-loader already runs from this folder; use one program folder per instrument. Running:",
     "Ein anderer Velmar-loader l\xE4uft bereits aus diesem Ordner; ein Programmordner je Ger\xE4t. L\xE4uft:",
     "Otro Velmar-loader ya se ejecuta desde esta carpeta; use una carpeta de programa por instrumento. En curso:",
     "Un altro Velmar-loader \xE8 gi\xE0 in esecuzione da questa cartella; usare una cartella di programma per strumento. In corso:"},
    // DossierTravailOccupe
    {"Un autre Velmar-loader fonctionne d\xE9j\xE0 depuis ce dossier de travail, o\xF9 sont son journal, son rapport et son historique ; lancez celui-ci depuis un autre dossier. En cours :",
     "Another Velmar-loader already runs from this work folder, where its log, report and history are kept; start this one from another folder. Running:",
     "Ein anderer Velmar-loader l\xE4uft bereits aus diesem Arbeitsordner, in dem sein Protokoll, sein Bericht und sein Verlauf liegen; starten Sie diesen aus einem anderen Ordner. L\xE4uft:",
     "Otro Velmar-loader ya se ejecuta desde esta carpeta de trabajo, donde est\xE1n su registro, su informe y su historial; inicie este desde otra carpeta. En curso:",
     "Un altro Velmar-loader \xE8 gi\xE0 in esecuzione da questa cartella di lavoro, dove sono il suo registro, il suo rapporto e la sua cronologia; avviare questo da un'altra cartella. In corso:"},
    // VerrouImpossible
    {"Le verrou de ce dossier ne peut pas \xEAtre pris : un autre Velmar-loader pourrait y fonctionner en m\xEAme temps. Celui-ci ne d\xE9marre pas :",
     "This folder's lock cannot be taken: another Velmar-loader could run here at the same time. This one does not start:",
     "Die Sperre dieses Ordners kann nicht genommen werden: ein anderer Velmar-loader k\xF6nnte gleichzeitig hier laufen. Dieser startet nicht:",
     "No se puede tomar el bloqueo de esta carpeta: otro Velmar-loader podr\xED""a ejecutarse aqu\xED al mismo tiempo. Este no se inicia:",
     "Il blocco di questa cartella non pu\xF2 essere preso: un altro Velmar-loader potrebbe funzionare qui nello stesso momento. Questo non si avvia:"},
    // ReleaseAbsente
    {"Aucune version trouv\xE9""e (pas de Velmar-loader.ini) dans :",
     "No release found (no Velmar-loader.ini) in:",
     "Keine Version gefunden (keine Velmar-loader.ini) in:",
     "No se encontr\xF3 ninguna versi\xF3n (no hay Velmar-loader.ini) en:",
     "Nessuna versione trovata (nessun Velmar-loader.ini) in:"},
    // ReleaseNommer
    {"Copiez-y la version (Velmar-loader.ini, version, DriverUSB), ou nommez son dossier : velmar-loader --release DOSSIER, ou \"release = DOSSIER\" dans",
     "Copy the release (Velmar-loader.ini, version, DriverUSB) there, or name its folder: velmar-loader --release DIR, or \"release = DIR\" in",
     "Kopieren Sie die Version (Velmar-loader.ini, version, DriverUSB) dorthin, oder nennen Sie ihren Ordner: velmar-loader --release ORDNER, oder \"release = ORDNER\" in",
     "Copie all\xED la versi\xF3n (Velmar-loader.ini, version, DriverUSB), o indique su carpeta: velmar-loader --release CARPETA, o \"release = CARPETA\" en",
     "Copiare l\xEC la versione (Velmar-loader.ini, version, DriverUSB), o indicarne la cartella: velmar-loader --release CARTELLA, o \"release = CARTELLA\" in"},
    // PiloteInutile
    {"\nLe pilote de l'adaptateur USB fait partie du syst\xE8me : rien \xE0 installer.\n",
     "\nThe USB adapter's driver is part of the system: nothing to install.\n",
     "\nDer Treiber des USB-Adapters ist Teil des Systems: nichts zu installieren.\n",
     "\nEl controlador del adaptador USB forma parte del sistema: nada que instalar.\n",
     "\nIl driver dell'adattatore USB fa parte del sistema: niente da installare.\n"},
    // ImageRefusee
    {"Ce fichier de firmware ne peut pas \xEAtre utilis\xE9 ; rien n'a \xE9t\xE9 \xE9""crit dans l'appareil :",
     "This firmware file cannot be used; nothing was written to the instrument:",
     "Diese Firmware-Datei ist unbrauchbar; nichts wurde in das Ger\xE4t geschrieben:",
     "Este archivo de firmware no se puede usar; no se ha escrito nada en el aparato:",
     "Questo file di firmware non pu\xF2 essere usato; niente \xE8 stato scritto nell'apparecchio:"},
    // FirmwareDemo
    {"Firmware de d\xE9monstration (velmar-sim --make-demo) : il n'est jamais envoy\xE9 \xE0 un appareil r\xE9""el.",
     "Demonstration firmware (velmar-sim --make-demo): it is never sent to a real instrument.",
     "Demo-Firmware (velmar-sim --make-demo): sie wird nie an ein echtes Ger\xE4t gesendet.",
     "Firmware de demostraci\xF3n (velmar-sim --make-demo): nunca se env\xED""a a un aparato real.",
     "Firmware dimostrativo (velmar-sim --make-demo): non viene mai inviato a un apparecchio reale."},
    // IdCodesIllisibles
    {"Le fichier des codes ID ne peut pas \xEAtre lu ; aucune mise \xE0 jour ne d\xE9marre sans ses codes :",
     "The ID code file cannot be read; no update starts without its codes:",
     "Die ID-Code-Datei ist nicht lesbar; ohne ihre Codes startet keine Aktualisierung:",
     "El archivo de c\xF3""digos ID no se puede leer; ninguna actualizaci\xF3n empieza sin sus c\xF3""digos:",
     "Il file dei codici ID non pu\xF2 essere letto; nessun aggiornamento parte senza i suoi codici:"},
    // BootIncomplet
    {"Le bootloader n'a pas pu \xEAtre \xE9""crit en entier. Laissez l'appareil allum\xE9 et connect\xE9 : ne le red\xE9marrez pas, il ne repartirait pas. R\xE9""essayer l'\xE9""criture ?",
     "The bootloader could not be written whole. Leave the instrument powered and connected: do not restart it, it would not start again. Try the write again?",
     "Der Bootloader konnte nicht vollst\xE4ndig geschrieben werden. Lassen Sie das Ger\xE4t eingeschaltet und verbunden: nicht neu starten, es w\xFC""rde nicht mehr starten. Schreiben wiederholen?",
     "El bootloader no se ha podido escribir entero. Deje el aparato encendido y conectado: no lo reinicie, no volver\xED""a arrancar. \xBFReintentar la escritura?",
     "Il bootloader non \xE8 stato scritto per intero. Lasciare l'apparecchio acceso e collegato: non riavviarlo, non ripartirebbe. Riprovare la scrittura?"},
    // BoutonReessayer
    {"R\xE9""essayer",
     "Try again",
     "Wiederholen",
     "Reintentar",
     "Riprova"},
    // BoutonArreter
    {"Arr\xEAter",
     "Stop",
     "Abbrechen",
     "Detener",
     "Interrompi"},
    // BootIncompleteEnd (how follows on a line of its own)
    {"Le bootloader n'est toujours pas \xE9""crit en entier. Laissez l'appareil allum\xE9 et connect\xE9 et ne le red\xE9marrez jamais : il ne repartirait pas. Relancez la mise \xE0 jour :",
     "The bootloader is still not written whole. Keep the instrument powered and connected and never restart it: it would not start again. Run the update again:",
     "Der Bootloader ist noch immer nicht vollst\xE4ndig geschrieben. Lassen Sie das Ger\xE4t eingeschaltet und verbunden und starten Sie es nie neu: es w\xFCrde nicht mehr starten. Wiederholen Sie das Update:",
     "El bootloader sigue sin estar escrito entero. Mantenga el aparato encendido y conectado y no lo reinicie nunca: no volver\xED""a a arrancar. Repita la actualizaci\xF3n:",
     "Il bootloader non \xE8 ancora scritto per intero. Tenere l'apparecchio acceso e collegato e non riavviarlo mai: non ripartirebbe. Ripetere l'aggiornamento:"},
    // RerunProgram
    {"relancez le programme, puis cliquez sur 'Mise \xE0 jour du Velmar ...'.",
     "run the program again, then click 'Upgrade of Velmar ...'.",
     "\xF6""ffnen Sie das Programm erneut und klicken Sie auf 'Upgrade des Velmar ...'.",
     "vuelva a abrir el programa y pulse 'Actualizar el Velmar ...'.",
     "riaprire il programma e cliccare su 'Aggiorna il Velmar ...'."},
    // RerunTerminal
    {"relancez le programme, puis tapez upgrade.",
     "run the program again, then type upgrade.",
     "\xF6""ffnen Sie das Programm erneut und geben Sie upgrade ein.",
     "vuelva a abrir el programa y escriba upgrade.",
     "riaprire il programma e digitare upgrade."},
    // IniNonEcrit
    {"La configuration n'a pas pu \xEAtre \xE9""crite :",
     "The configuration could not be written:",
     "Die Konfiguration konnte nicht geschrieben werden:",
     "No se ha podido escribir la configuraci\xF3n:",
     "Non \xE8 stato possibile scrivere la configurazione:"},
    // LogNonEcrit
    {"Le journal Velmar.log ne peut plus \xEAtre \xE9""crit (disque plein ?) :",
     "The log Velmar.log can no longer be written (disk full?):",
     "Das Protokoll Velmar.log kann nicht mehr geschrieben werden (Datentr\xE4ger voll?):",
     "El registro Velmar.log ya no se puede escribir (\xBF""disco lleno?):",
     "Il registro Velmar.log non pu\xF2 pi\xF9 essere scritto (disco pieno?):"},
    // SecteurCouvercle
    {"Branchez le PC sur le secteur et laissez son \xE9""cran ouvert jusqu'\xE0 la fin : un PC portable qui se met en veille interrompt la mise \xE0 jour.",
     "Keep the PC on mains power and its lid open until the end: a laptop that goes to sleep interrupts the update.",
     "Lassen Sie den PC am Netz und den Deckel offen bis zum Ende: ein Laptop im Ruhezustand unterbricht das Update.",
     "Mantenga el PC conectado a la red y la tapa abierta hasta el final: un port\xE1til que entra en reposo interrumpe la actualizaci\xF3n.",
     "Tenere il PC collegato alla rete e lo schermo aperto fino alla fine: un portatile che va in sospensione interrompe l'aggiornamento."},
    // RedemarrerWindows
    {"Le pilote USB est install\xE9 ; Windows doit \xEAtre red\xE9marr\xE9 pour qu'il serve. Red\xE9marrez le PC avant la mise \xE0 jour, puis relancez Velmar-loader.",
     "The USB driver is installed; Windows must be restarted before it works. Restart the PC before the update, then start Velmar-loader again.",
     "Der USB-Treiber ist installiert; Windows muss neu gestartet werden, damit er wirkt. Starten Sie den PC vor dem Update neu und dann Velmar-loader.",
     "El controlador USB est\xE1 instalado; hay que reiniciar Windows para que funcione. Reinicie el PC antes de la actualizaci\xF3n y vuelva a abrir Velmar-loader.",
     "Il driver USB \xE8 installato; Windows deve essere riavviato perch\xE9 funzioni. Riavviare il PC prima dell'aggiornamento, poi riaprire Velmar-loader."},
    // BootloaderRecovery (the instrument's name follows on a line of its own)
    {"La derni\xE8re mise \xE0 jour de ce Velmar s'est arr\xEAt\xE9""e apr\xE8s l'effacement de son bootloader. NE LE RED\xC9MARREZ PAS et laissez-le branch\xE9 : son bootloader va \xEAtre \xE9""crit \xE0 nouveau.",
     "The last update of this Velmar stopped after its bootloader was erased. Do NOT restart it and leave it connected: its bootloader will now be written again.",
     "Das letzte Update dieses Velmar brach nach dem L\xF6schen seines Bootloaders ab. Starten Sie ihn NICHT neu und lassen Sie ihn angeschlossen: sein Bootloader wird jetzt neu geschrieben.",
     "La \xFAltima actualizaci\xF3n de este Velmar se detuvo tras borrar su bootloader. NO lo reinicie y d\xE9jelo conectado: su bootloader se va a escribir de nuevo.",
     "L'ultimo aggiornamento di questo Velmar si \xE8 fermato dopo la cancellazione del bootloader. NON riavviarlo e lasciarlo collegato: il bootloader verr\xE0 scritto di nuovo."},
    // FactoryRecovery
    {"Le Velmar ne r\xE9pond plus : son bootloader a \xE9t\xE9 effac\xE9 et n'a pas \xE9t\xE9 \xE9""crit en entier. Il doit \xEAtre r\xE9""cup\xE9r\xE9 en usine ; rien ne lui a \xE9t\xE9 envoy\xE9.",
     "The Velmar no longer answers: its bootloader was erased and not written whole. It needs the factory's recovery; nothing was sent to it.",
     "Der Velmar antwortet nicht mehr: sein Bootloader wurde gel\xF6scht und nicht vollst\xE4ndig geschrieben. Er muss im Werk wiederhergestellt werden; nichts wurde gesendet.",
     "El Velmar ya no responde: su bootloader se borr\xF3 y no se escribi\xF3 entero. Necesita la recuperaci\xF3n de f\xE1""brica; no se le ha enviado nada.",
     "Il Velmar non risponde pi\xF9: il bootloader \xE8 stato cancellato e non scritto per intero. Deve essere recuperato in fabbrica; non gli \xE8 stato inviato nulla."},
    // PartitionLeftErased (the partition or chip follows)
    {"La derni\xE8re ex\xE9""cution s'est arr\xEAt\xE9""e apr\xE8s avoir effac\xE9, sans l'\xE9""crire en entier ; cette mise \xE0 jour l'\xE9""crit :",
     "The last run stopped after erasing this, without writing it whole; this update writes it:",
     "Der letzte Lauf brach nach dem L\xF6schen ab, ohne vollst\xE4ndig zu schreiben; dieses Update schreibt es:",
     "La \xFAltima ejecuci\xF3n se detuvo tras borrar esto sin escribirlo entero; esta actualizaci\xF3n lo escribe:",
     "L'ultima esecuzione si \xE8 fermata dopo aver cancellato questo senza scriverlo per intero; questo aggiornamento lo scrive:"},
    // ChipNotVerified (the chip follows)
    {"La puce n'a pas r\xE9pondu \xE0 la relecture de ses pages : elle est programm\xE9""e mais non v\xE9rifi\xE9""e :",
     "The chip did not answer the reading back of its pages: it is programmed but not verified:",
     "Der Chip hat auf das Zur\xFC""cklesen seiner Seiten nicht geantwortet: er ist programmiert, aber nicht gepr\xFC""ft:",
     "El chip no respondi\xF3 a la relectura de sus p\xE1ginas: est\xE1 programado pero no verificado:",
     "Il chip non ha risposto alla rilettura delle sue pagine: \xE8 programmato ma non verificato:"},
    // ImageReceivedCorrupt (the partition and the receiver's words follow)
    {"Le Velmar a re\xE7u l'image endommag\xE9""e (son contr\xF4le CRC a \xE9""chou\xE9) :",
     "The Velmar received the image corrupt (its CRC check failed):",
     "Der Velmar hat das Abbild besch\xE4""digt empfangen (seine CRC-Pr\xFC""fung schlug fehl):",
     "El Velmar recibi\xF3 la imagen da\xF1""ada (su control CRC fall\xF3):",
     "Il Velmar ha ricevuto l'immagine danneggiata (il suo controllo CRC \xE8 fallito):"},
    // EndsAfterRun (the phase follows)
    {"Une mise \xE0 jour est en cours ; le programme se fermera quand elle sera finie. \xC9tape :",
     "An update is running; the program will end when it has ended. Phase:",
     "Ein Update l\xE4uft; das Programm endet, wenn es beendet ist. Phase:",
     "Hay una actualizaci\xF3n en curso; el programa terminar\xE1 cuando acabe. Fase:",
     "\xC8 in corso un aggiornamento; il programma terminer\xE0 quando sar\xE0 finito. Fase:"},
    // PhaseStart (the run's phases, as a person reads them)
    {"pr\xE9paration",
     "preparation",
     "Vorbereitung",
     "preparaci\xF3n",
     "preparazione"},
    // PhaseFirmwareCheck
    {"contr\xF4le du firmware",
     "firmware check",
     "Firmware-Pr\xFC""fung",
     "comprobaci\xF3n del firmware",
     "controllo del firmware"},
    // PhaseProductionMode
    {"mode production",
     "production mode",
     "Produktionsmodus",
     "modo de producci\xF3n",
     "modalit\xE0 produzione"},
    // PhaseBootloader
    {"bootloader",
     "bootloader",
     "Bootloader",
     "bootloader",
     "bootloader"},
    // PhaseM16C
    {"M16C",
     "M16C",
     "M16C",
     "M16C",
     "M16C"},
    // PhaseData
    {"donn\xE9""es",
     "data",
     "Daten",
     "datos",
     "dati"},
    // PhaseApplication
    {"application",
     "application",
     "Anwendung",
     "aplicaci\xF3n",
     "applicazione"},
    // PhaseR8C
    {"R8C",
     "R8C",
     "R8C",
     "R8C",
     "R8C"},
    // PhaseCheck
    {"v\xE9rification",
     "check",
     "\xDC""berpr\xFC""fung",
     "verificaci\xF3n",
     "verifica"},
    // PhaseCompletion
    {"fin",
     "completion",
     "Abschluss",
     "finalizaci\xF3n",
     "conclusione"},
    // CentralUnreachable (the number of runs waiting follows, then the reason on a line)
    {"Le registre du centre de service est injoignable ; les ex\xE9""cutions restent ici et seront envoy\xE9""es plus tard. En attente :",
     "The service center's ledger cannot be reached; the runs are kept here and sent later. Waiting:",
     "Das Register des Servicezentrums ist nicht erreichbar; die L\xE4ufe bleiben hier und werden sp\xE4ter gesendet. Wartend:",
     "No se puede acceder al registro del centro de servicio; las ejecuciones se guardan aqu\xED y se enviar\xE1n m\xE1s tarde. En espera:",
     "Il registro del centro assistenza non \xE8 raggiungibile; le esecuzioni restano qui e saranno inviate pi\xF9 tardi. In attesa:"},
    // CentralNotEncrypted (the connection, password masked, follows on a line)
    {"La connexion au registre du centre de service n'est pas chiffr\xE9""e : ce qui y passe peut \xEAtre lu sur le r\xE9""seau.",
     "The connection to the service center's ledger is not encrypted: what goes through it can be read on the network.",
     "Die Verbindung zum Register des Servicezentrums ist nicht verschl\xFCsselt: was dar\xFC""ber geht, kann im Netz mitgelesen werden.",
     "La conexi\xF3n con el registro del centro de servicio no est\xE1 cifrada: lo que pasa por ella puede leerse en la red.",
     "La connessione al registro del centro assistenza non \xE8 cifrata: ci\xF2 che vi passa pu\xF2 essere letto in rete."},
    // EraseNotRecorded (the partition or chip follows, then where and why)
    {"Cet effacement n'a pas \xE9t\xE9 envoy\xE9 : il n'a pas pu \xEAtre enregistr\xE9 avant :",
     "This erase was not sent: it could not be recorded first:",
     "Dieses L\xF6schen wurde nicht gesendet: es konnte nicht vorher aufgezeichnet werden:",
     "Este borrado no se ha enviado: no se pudo registrar antes:",
     "Questa cancellazione non \xE8 stata inviata: non \xE8 stato possibile registrarla prima:"},
    // ErasedElsewhere (the serial numbers follow)
    {"Un autre Velmar a toujours son bootloader effac\xE9 : il ne doit pas \xEAtre red\xE9marr\xE9 avant que son bootloader soit \xE9""crit. Branchez-le sans le red\xE9marrer et lancez la mise \xE0 jour pour l'\xE9""crire :",
     "Another Velmar still has its bootloader erased: it must not be restarted until its bootloader is written. Connect it without restarting it and run the update to write it:",
     "Ein anderer Velmar hat noch einen gel\xF6schten Bootloader: er darf nicht neu gestartet werden, bevor sein Bootloader geschrieben ist. Schlie\xDF""en Sie ihn an, ohne ihn neu zu starten, und starten Sie das Update, um ihn zu schreiben:",
     "Otro Velmar sigue con su bootloader borrado: no debe reiniciarse hasta que su bootloader est\xE9 escrito. Con\xE9""ctelo sin reiniciarlo y ejecute la actualizaci\xF3n para escribirlo:",
     "Un altro Velmar ha ancora il bootloader cancellato: non deve essere riavviato finch\xE9 il suo bootloader non \xE8 scritto. Collegarlo senza riavviarlo ed eseguire l'aggiornamento per scriverlo:"},
    // ErasedDoNotRestart (the serial numbers follow, then the instruction)
    {"NE RED\xC9MARREZ PAS ce Velmar : son bootloader est effac\xE9. S'il s'agit du Velmar que vous branchez, branchez-le, laissez-le allum\xE9 et cliquez sur 'Suite...' sans le red\xE9marrer. Pour tout autre Velmar, suivez les instructions ci-dessous.",
     "Do NOT restart this Velmar: its bootloader is erased. If it is the Velmar you connect now, connect it, leave it switched on and press 'Next...' without restarting it. For any other Velmar, follow the instructions below.",
     "Diesen Velmar NICHT neu starten: sein Bootloader ist gel\xF6scht. Ist es der Velmar, den Sie jetzt anschlie\xDF""en, schlie\xDF""en Sie ihn an, lassen Sie ihn eingeschaltet und dr\xFC""cken Sie 'Weiter...', ohne ihn neu zu starten. F\xFCr jeden anderen Velmar folgen Sie den Anweisungen unten.",
     "NO reinicie este Velmar: su bootloader est\xE1 borrado. Si es el Velmar que conecta ahora, con\xE9""ctelo, d\xE9jelo encendido y pulse 'Siguiente...' sin reiniciarlo. Para cualquier otro Velmar, siga las instrucciones de abajo.",
     "NON riavviare questo Velmar: il suo bootloader \xE8 cancellato. Se \xE8 il Velmar che si collega ora, collegarlo, lasciarlo acceso e premere 'Avanti...' senza riavviarlo. Per qualsiasi altro Velmar, seguire le istruzioni qui sotto."},
    // ErasedNotFound (the serial numbers follow)
    {"Aucun Velmar n'a r\xE9pondu. Le Velmar nomm\xE9 ci-dessous a son bootloader effac\xE9 : branchez son c\xE2""ble USB et laissez-le allum\xE9 ; ne l'\xE9teignez pas et ne le red\xE9marrez pas. Puis lancez \xE0 nouveau la mise \xE0 jour.",
     "No Velmar answered. The Velmar named below has its bootloader erased: connect its USB cable and leave it switched on; never switch it off or restart it. Then run the update again.",
     "Kein Velmar hat geantwortet. Der unten genannte Velmar hat einen gel\xF6schten Bootloader: schlie\xDF""en Sie sein USB-Kabel an und lassen Sie ihn eingeschaltet; schalten Sie ihn nie aus und starten Sie ihn nie neu. Starten Sie dann das Update erneut.",
     "Ning\xFAn Velmar ha respondido. El Velmar indicado abajo tiene su bootloader borrado: conecte su cable USB y d\xE9jelo encendido; no lo apague ni lo reinicie nunca. Despu\xE9s ejecute de nuevo la actualizaci\xF3n.",
     "Nessun Velmar ha risposto. Il Velmar indicato qui sotto ha il bootloader cancellato: collegare il suo cavo USB e lasciarlo acceso; non spegnerlo n\xE9 riavviarlo mai. Poi eseguire di nuovo l'aggiornamento."},
    // SerialUnknownErased (the serial numbers follow)
    {"Le Velmar branch\xE9 n'a pas donn\xE9 son num\xE9ro de s\xE9rie : il peut s'agir du Velmar dont le bootloader est effac\xE9. Rien ne lui a \xE9t\xE9 envoy\xE9. Laissez-le allum\xE9 et branch\xE9 ; ne le red\xE9marrez pas.",
     "The connected Velmar did not say its serial number: it may be the Velmar whose bootloader is erased. Nothing was sent to it. Leave it switched on and connected; do not restart it.",
     "Der angeschlossene Velmar hat seine Seriennummer nicht genannt: es kann der Velmar mit gel\xF6schtem Bootloader sein. Nichts wurde gesendet. Lassen Sie ihn eingeschaltet und angeschlossen; starten Sie ihn nicht neu.",
     "El Velmar conectado no ha dado su n\xFAmero de serie: puede ser el Velmar cuyo bootloader est\xE1 borrado. No se le ha enviado nada. D\xE9jelo encendido y conectado; no lo reinicie.",
     "Il Velmar collegato non ha indicato il suo numero di serie: pu\xF2 essere il Velmar con il bootloader cancellato. Non gli \xE8 stato inviato nulla. Lasciarlo acceso e collegato; non riavviarlo."},
    // WorkFolderUnwritable (the path and the reason follow)
    {"La mise \xE0 jour n'a pas commenc\xE9 : le dossier o\xF9 le programme garde le compte rendu de l'ex\xE9""cution ne peut pas \xEAtre \xE9""crit. Rien n'a \xE9t\xE9 envoy\xE9 au Velmar.",
     "The run did not start: the folder where the loader keeps the run's record cannot be written. Nothing was sent to the Velmar.",
     "Der Lauf wurde nicht gestartet: der Ordner, in dem das Programm den Bericht des Laufs ablegt, kann nicht beschrieben werden. Nichts wurde an den Velmar gesendet.",
     "La ejecuci\xF3n no ha empezado: no se puede escribir en la carpeta donde el programa guarda el registro de la ejecuci\xF3n. No se ha enviado nada al Velmar.",
     "L'esecuzione non \xE8 iniziata: la cartella in cui il programma conserva il resoconto dell'esecuzione non pu\xF2 essere scritta. Nulla \xE8 stato inviato al Velmar."},
    // HardwareUnknown
    {"La version mat\xE9rielle de ce Velmar n'a pas pu \xEAtre lue (ni son num\xE9ro de s\xE9rie, ni son identit\xE9 M16C ne la donnent). Choisissez-la : 6 ou 7. Rien n'a encore \xE9t\xE9 effac\xE9.",
     "The hardware version of this Velmar could not be read (neither its serial number nor its M16C identity says it). Choose it: 6 or 7. Nothing has been erased yet.",
     "Die Hardwareversion dieses Velmar konnte nicht gelesen werden (weder seine Seriennummer noch seine M16C-Kennung nennt sie). W\xE4hlen Sie sie: 6 oder 7. Noch wurde nichts gel\xF6scht.",
     "No se ha podido leer la versi\xF3n de hardware de este Velmar (ni su n\xFAmero de serie ni su identidad M16C la indican). El\xEDjala: 6 o 7. Todav\xED""a no se ha borrado nada.",
     "Non \xE8 stato possibile leggere la versione hardware di questo Velmar (n\xE9 il numero di serie n\xE9 l'identit\xE0 M16C la indicano). Sceglierla: 6 o 7. Non \xE8 ancora stato cancellato nulla."},
    // ErasedNoImage (the partition or chip follows)
    {"La derni\xE8re ex\xE9""cution s'est arr\xEAt\xE9""e apr\xE8s avoir effac\xE9 ceci, sans l'\xE9""crire en entier ; cette version n'a pas d'image pour l'\xE9""crire :",
     "The last run stopped after erasing this, without writing it whole; this release has no image to write it:",
     "Der letzte Lauf brach nach dem L\xF6schen ab, ohne vollst\xE4ndig zu schreiben; diese Version hat kein Image, um es zu schreiben:",
     "La \xFAltima ejecuci\xF3n se detuvo tras borrar esto sin escribirlo entero; esta versi\xF3n no tiene imagen para escribirlo:",
     "L'ultima esecuzione si \xE8 fermata dopo aver cancellato questo senza scriverlo per intero; questa versione non ha un'immagine per scriverlo:"},
    // StationTitle
    {"Station Velmar",
     "Velmar station",
     "Velmar-Station",
     "Estaci\xF3n Velmar",
     "Stazione Velmar"},
    // StationUpgradeAll
    {"Tout mettre \xE0 jour",
     "Upgrade all",
     "Alle aktualisieren",
     "Actualizar todos",
     "Aggiorna tutti"},
    // StationUpgradeLane
    {"Mettre \xE0 jour le poste",
     "Upgrade lane",
     "Platz aktualisieren",
     "Actualizar el puesto",
     "Aggiorna la postazione"},
    // StationCleanUpLane
    {"Nettoyer le poste",
     "Clean up lane",
     "Platz bereinigen",
     "Limpiar el puesto",
     "Ripulisci la postazione"},
    // StationShowStatus
    {"Afficher l'\xE9tat du poste",
     "Show lane's status",
     "Status des Platzes anzeigen",
     "Mostrar el estado del puesto",
     "Mostra lo stato della postazione"},
    // StationRescan
    {"Chercher des instruments",
     "Look for instruments",
     "Nach Ger\xE4ten suchen",
     "Buscar instrumentos",
     "Cerca strumenti"},
    // StationRescanTip
    {"Ajoute un poste pour chaque Velmar branch\xE9 depuis le d\xE9marrage de la station",
     "Adds a lane for each Velmar plugged in since the station started",
     "F\xFCgt f\xFCr jeden seit dem Start der Station angeschlossenen Velmar einen Platz hinzu",
     "A\xF1""ade un puesto por cada Velmar conectado desde que se inici\xF3 la estaci\xF3n",
     "Aggiunge una postazione per ogni Velmar collegato dall'avvio della stazione"},
    // StationExit
    {"Quitter",
     "Exit",
     "Beenden",
     "Salir",
     "Esci"},
    // ColumnLane (the overview's columns)
    {"Poste",
     "Lane",
     "Platz",
     "Puesto",
     "Postazione"},
    // ColumnPort
    {"Port",
     "Port",
     "Anschluss",
     "Puerto",
     "Porta"},
    // ColumnSerial
    {"N\xB0 de s\xE9rie",
     "Serial",
     "Seriennummer",
     "N.\xBA de serie",
     "N. di serie"},
    // ColumnState
    {"\xC9tat",
     "State",
     "Zustand",
     "Estado",
     "Stato"},
    // ColumnPhase
    {"Phase",
     "Phase",
     "Phase",
     "Fase",
     "Fase"},
    // ColumnProgress
    {"Progression",
     "Progress",
     "Fortschritt",
     "Progreso",
     "Avanzamento"},
    // ColumnTime
    {"Dur\xE9""e / estimation",
     "Time / estimate",
     "Zeit / Sch\xE4tzung",
     "Tiempo / estimaci\xF3n",
     "Tempo / stima"},
    // ColumnHardware
    {"Mat\xE9riel",
     "Hardware",
     "Hardware",
     "Hardware",
     "Hardware"},
    // ColumnBefore
    {"Firmware avant",
     "Firmware before",
     "Firmware vorher",
     "Firmware antes",
     "Firmware prima"},
    // ColumnAfter
    {"Firmware apr\xE8s",
     "Firmware after",
     "Firmware nachher",
     "Firmware despu\xE9s",
     "Firmware dopo"},
    // ColumnHistory
    {"Historique",
     "History",
     "Verlauf",
     "Historial",
     "Cronologia"},
    // LaneReady (a lane's state)
    {"pr\xEAt",
     "ready",
     "bereit",
     "listo",
     "pronto"},
    // LaneStarting
    {"d\xE9marrage",
     "starting",
     "startet",
     "iniciando",
     "avvio"},
    // LaneRunning
    {"en cours",
     "running",
     "l\xE4uft",
     "en curso",
     "in corso"},
    // LaneWaiting
    {"attend votre r\xE9ponse",
     "waiting for you",
     "wartet auf Sie",
     "espera su respuesta",
     "attende la sua risposta"},
    // LaneDone
    {"termin\xE9",
     "done",
     "fertig",
     "terminado",
     "completato"},
    // LaneFailed
    {"\xE9""chou\xE9",
     "failed",
     "fehlgeschlagen",
     "fallido",
     "non riuscito"},
    // LaneCancelled
    {"annul\xE9",
     "cancelled",
     "abgebrochen",
     "cancelado",
     "annullato"},
    // LaneClosed
    {"ferm\xE9",
     "closed",
     "geschlossen",
     "cerrado",
     "chiuso"},
    // LaneNotStarted
    {"non d\xE9marr\xE9",
     "not started",
     "nicht gestartet",
     "no iniciado",
     "non avviato"},
    // LaneNotRun
    {"non lanc\xE9",
     "not run",
     "nicht ausgef\xFChrt",
     "no ejecutado",
     "non eseguito"},
    // LaneEnded
    {"termin\xE9",
     "ended",
     "beendet",
     "terminado",
     "terminato"},
    // Lane ("lane 2": what names a lane)
    {"poste",
     "lane",
     "Platz",
     "puesto",
     "postazione"},
    // Lanes (after the number of lanes)
    {"poste(s)",
     "lane(s)",
     "Platz/Pl\xE4tze",
     "puesto(s)",
     "postazione/i"},
    // StationSelectLane
    {"Choisissez d'abord un poste.",
     "Select a lane first.",
     "W\xE4hlen Sie zuerst einen Platz.",
     "Seleccione primero un puesto.",
     "Selezioni prima una postazione."},
    // StationNothingNew
    {"Aucun instrument branch\xE9 depuis.",
     "No instrument plugged in since.",
     "Seitdem wurde kein Ger\xE4t angeschlossen.",
     "No se ha conectado ning\xFAn instrumento desde entonces.",
     "Nessuno strumento collegato da allora."},
    // StationNewLanes (after the number of lanes added)
    {"nouveau(x) poste(s).",
     "new lane(s).",
     "neue(r) Platz/Pl\xE4tze.",
     "puesto(s) nuevo(s).",
     "nuova/e postazione/i."},
    // StationNewLane (before the new lane's label)
    {"nouveau poste :",
     "new lane:",
     "neuer Platz:",
     "puesto nuevo:",
     "nuova postazione:"},
    // StationLeaving (the lanes still running follow)
    {"Fermeture quand tous les postes auront fini ; encore en cours :",
     "Leaving once every lane has ended; still running:",
     "Beenden, sobald alle Pl\xE4tze fertig sind; noch laufend:",
     "Se sale cuando terminen todos los puestos; a\xFAn en curso:",
     "Uscita quando tutte le postazioni avranno finito; ancora in corso:"},
    // StationCannotStart (why follows)
    {"ne peut pas d\xE9marrer :",
     "cannot start:",
     "kann nicht starten:",
     "no puede iniciarse:",
     "non pu\xF2 avviarsi:"},
    // StationNextRun
    {"une nouvelle ex\xE9""cution pour l'instrument branch\xE9 \xE0 ce poste",
     "a new run for the instrument in its socket",
     "ein neuer Lauf f\xFCr das Ger\xE4t an diesem Platz",
     "una nueva ejecuci\xF3n para el instrumento conectado a este puesto",
     "una nuova esecuzione per lo strumento collegato a questa postazione"},
    // StationOpStop (a lane's failure; how follows on a line of its own)
    {"Transfert interrompu !\n Relancez la mise \xE0 jour de ce poste :",
     "Transfer interrupted !\n Run this lane's update again:",
     "\xDC""bertragung unterbrochen!\n Wiederholen Sie das Update dieses Platzes:",
     "\xA1Transferencia interrumpida!\n Repita la actualizaci\xF3n de este puesto:",
     "Trasferimento interrotto!\n Ripetere l'aggiornamento di questa postazione:"},
    // StationRerunCommand (the command follows)
    {"tapez",
     "type",
     "geben Sie ein:",
     "escriba",
     "digitare"},
    // StationRerunButton
    {"choisissez le poste et cliquez sur 'Mettre \xE0 jour le poste'.",
     "select the lane and click 'Upgrade lane'.",
     "w\xE4hlen Sie den Platz und klicken Sie auf 'Platz aktualisieren'.",
     "seleccione el puesto y pulse 'Actualizar el puesto'.",
     "selezionare la postazione e cliccare su 'Aggiorna la postazione'."},
    // StationUnknownCommand
    {"commande de station inconnue",
     "unknown station command",
     "unbekannter Stationsbefehl",
     "orden de estaci\xF3n desconocida",
     "comando di stazione sconosciuto"},
    // StationCommands (the commands themselves are typed as they are)
    {"commandes de la station : upgrade all | upgrade N | cleanup N | N: <ligne pour le poste N> | lanes | rescan | exit\nr\xE9ponses : Entr\xE9""e, un nombre ou esc vont \xE0 la plus ancienne fen\xEAtre ; N: devant une r\xE9ponse la donne \xE0 celle du poste N\n",
     "station commands: upgrade all | upgrade N | cleanup N | N: <line for lane N> | lanes | rescan | exit\nanswers: Enter, a number or esc go to the oldest popup; N: before an answer gives it to lane N's\n",
     "Stationsbefehle: upgrade all | upgrade N | cleanup N | N: <Zeile f\xFCr Platz N> | lanes | rescan | exit\nAntworten: Eingabe, eine Zahl oder esc gehen an das \xE4lteste Fenster; N: vor einer Antwort gibt sie an das von Platz N\n",
     "\xF3rdenes de la estaci\xF3n: upgrade all | upgrade N | cleanup N | N: <l\xEDnea para el puesto N> | lanes | rescan | exit\nrespuestas: Intro, un n\xFAmero o esc van a la ventana m\xE1s antigua; N: antes de una respuesta la da a la del puesto N\n",
     "comandi della stazione: upgrade all | upgrade N | cleanup N | N: <riga per la postazione N> | lanes | rescan | exit\nrisposte: Invio, un numero o esc vanno alla finestra pi\xF9 vecchia; N: prima di una risposta la d\xE0 a quella della postazione N\n"},
    // HistoryNone (what the ledger knows of an instrument)
    {"aucune ex\xE9""cution ant\xE9rieure dans l'historique de ce dossier",
     "no earlier run in this folder's history",
     "kein fr\xFCherer Lauf im Verlauf dieses Ordners",
     "ninguna ejecuci\xF3n anterior en el historial de esta carpeta",
     "nessuna esecuzione precedente nella cronologia di questa cartella"},
    // HistoryEarlierRuns (after their number)
    {"ex\xE9""cution(s) ant\xE9rieure(s) ici, les derni\xE8res :",
     "earlier run(s) here, the last ones:",
     "fr\xFChere(r) Lauf/L\xE4ufe hier, die letzten:",
     "ejecuci\xF3n(es) anterior(es) aqu\xED, las \xFAltimas:",
     "esecuzione/i precedente/i qui, le ultime:"},
    // HistoryHadRelease (its date follows)
    {"cet instrument avait d\xE9j\xE0 cette version, les m\xEAmes images, depuis",
     "this instrument already had this release, the same images, since",
     "dieses Ger\xE4t hatte diese Version bereits, dieselben Images, seit",
     "este instrumento ya ten\xED""a esta versi\xF3n, las mismas im\xE1genes, desde",
     "questo strumento aveva gi\xE0 questa versione, le stesse immagini, dal"},
    // HistoryFirstRun
    {"premi\xE8re ex\xE9""cution ici",
     "first run here",
     "erster Lauf hier",
     "primera ejecuci\xF3n aqu\xED",
     "prima esecuzione qui"},
    // HistoryEarlier (after their number)
    {"ant\xE9rieure(s)",
     "earlier",
     "fr\xFChere",
     "anterior(es)",
     "precedente/i"},
    // HistoryHadReleaseShort
    {"avait cette version",
     "had this release",
     "hatte diese Version",
     "ten\xED""a esta versi\xF3n",
     "aveva questa versione"},
    // TagsUnknown
    {"inconnu",
     "unknown",
     "unbekannt",
     "desconocido",
     "sconosciuto"},
    // PageTitle
    {"Historique des Velmar",
     "Velmar history",
     "Verlauf der Velmar",
     "Historial de los Velmar",
     "Cronologia dei Velmar"},
    // PageInstruments
    {"Instruments",
     "Instruments",
     "Ger\xE4te",
     "Instrumentos",
     "Strumenti"},
    // PageLastOutcome
    {"Derni\xE8re ex\xE9""cution",
     "Last run",
     "Letzter Lauf",
     "\xDAltima ejecuci\xF3n",
     "Ultima esecuzione"},
    // PageFirmware
    {"Firmware",
     "Firmware",
     "Firmware",
     "Firmware",
     "Firmware"},
    // PageDate
    {"Date (UTC)",
     "Date (UTC)",
     "Datum (UTC)",
     "Fecha (UTC)",
     "Data (UTC)"},
    // PageFailuresByStep
    {"\xC9""checs par \xE9tape",
     "Failures by step",
     "Fehler nach Schritt",
     "Fallos por paso",
     "Errori per fase"},
    // PageFailuresByWeek
    {"\xC9""checs par semaine",
     "Failures by week",
     "Fehler nach Woche",
     "Fallos por semana",
     "Errori per settimana"},
    // PageAttention
    {"Instruments \xE0 voir",
     "Instruments that need attention",
     "Ger\xE4te, die Aufmerksamkeit brauchen",
     "Instrumentos que requieren atenci\xF3n",
     "Strumenti che richiedono attenzione"},
    // PageLeftErased
    {"laiss\xE9 effac\xE9",
     "left erased",
     "gel\xF6scht hinterlassen",
     "dejado borrado",
     "lasciato cancellato"},
    // PageInterrupted
    {"interrompu",
     "interrupted",
     "unterbrochen",
     "interrumpido",
     "interrotto"},
    // PageLastFailed
    {"derni\xE8re ex\xE9""cution \xE9""chou\xE9""e",
     "last run failed",
     "letzter Lauf fehlgeschlagen",
     "\xFAltima ejecuci\xF3n fallida",
     "ultima esecuzione non riuscita"},
    // PageNothing
    {"aucun",
     "none",
     "keine",
     "ninguno",
     "nessuno"},
    // PageDetail
    {"D\xE9tail",
     "Detail",
     "Einzelheiten",
     "Detalle",
     "Dettaglio"},
    // PageRunsFailed (a chart's legend: failed runs of all runs)
    {"ex\xE9""cutions \xE9""chou\xE9""es / toutes",
     "failed runs / all runs",
     "fehlgeschlagene L\xE4ufe / alle L\xE4ufe",
     "ejecuciones fallidas / todas",
     "esecuzioni non riuscite / tutte"},
    // LaneUnplugged (a lane's state)
    {"adaptateur d\xE9""branch\xE9",
     "adapter unplugged",
     "Adapter abgezogen",
     "adaptador desconectado",
     "adattatore scollegato"},
    // StationAdapterPulled
    {"son adaptateur a \xE9t\xE9 d\xE9""branch\xE9",
     "its adapter was unplugged",
     "sein Adapter wurde abgezogen",
     "su adaptador se ha desconectado",
     "il suo adattatore \xE8 stato scollegato"},
    // StationAdapterBack
    {"son adaptateur est de nouveau branch\xE9",
     "its adapter is plugged in again",
     "sein Adapter ist wieder angeschlossen",
     "su adaptador vuelve a estar conectado",
     "il suo adattatore \xE8 di nuovo collegato"},
};

// Windows-1252 code points 0x80..0x9F; 0 marks the five unassigned bytes.
const char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// Returns a pointer into the constant table, so the text lives as long as the program and must not
// be freed or changed. The bytes are Windows-1252; an output that expects UTF-8 needs Cp1252ToUtf8
// first. Rows are found by the number of the Msg value alone, so the table and the enumeration
// must keep the same order: a row added in the middle of one but not the other shifts every later
// message. A row missing at the end would still compile and leave null pointers in its cells.
const char* Texte(Msg m, int langue) {
  // The number serves as the row index. Taken as a signed int, it lets the next line turn away
  // values below zero as well as those past the end.
  int i = static_cast<int>(m);
  // kCount is the number of rows and not a message, so it is refused like anything above it.
  // Languages run from 0 to kLanguages - 1: 0 French, 1 English, 2 German, 3 Spanish, 4 Italian.
  // The answer is an empty string and not null because callers build a std::string straight from
  // it, which a null pointer would make undefined behaviour.
  if (i < 0 || i >= static_cast<int>(Msg::kCount) || langue < 0 || langue >= kLanguages) return "";
  // MsgOui with language 2 gives "Ja". A cell is returned as it stands, with no fallback to
  // another language: MsgNext has empty Spanish and Italian cells, so languages 3 and 4 get "",
  // the same answer as an index out of range. When editing a cell, mind that a hex escape swallows
  // every hex digit after it: "Donn\xE9""es" closes and reopens the literal so that the e is not
  // read as part of the escape.
  return kTable[i][langue];
}

// Turns the internal name of a run's step into the words shown to a person, by an exact,
// case-sensitive search of a small list and then a lookup through Texte. "data" with language 2
// gives "Daten", and "start" with language 1 gives "preparation". The result is a Windows-1252
// copy that the caller owns. A known step with a language out of range gives an empty string,
// because Texte does; only an unknown step comes back as its own name.
std::string PhaseText(const std::string& step, int langue) {
  // Static, so the list is not built again at each call, and constant, so threads can read it
  // together. A new phase needs three things that agree: a Msg value, its row at the same place in
  // kTable, and an entry here. Without the entry nothing fails, but the person sees the internal
  // name in every language.
  static const struct {
    // The key as the running code spells it, in lower case and with its spaces, as in "firmware
    // check". It must match letter for letter and is not itself translated.
    const char* step;
    // The message's identifier and not its text, so one list serves the five languages and the
    // choice is made at each call.
    Msg text;
  } kPhases[] = {{"start", Msg::PhaseStart},           {"firmware check", Msg::PhaseFirmwareCheck},
                 {"production mode", Msg::PhaseProductionMode}, {"bootloader", Msg::PhaseBootloader},
                 {"m16c", Msg::PhaseM16C},              {"data", Msg::PhaseData},
                 {"application", Msg::PhaseApplication}, {"r8c", Msg::PhaseR8C},
                 {"check", Msg::PhaseCheck},            {"completion", Msg::PhaseCompletion}};
  // The entries' struct has no name, hence auto. The comparison below has a std::string on its
  // left, so it compares characters and not addresses. No key occurs twice, so the order of the
  // entries does not change the answer.
  for (const auto& p : kPhases)
    if (step == p.step) return Texte(p.text, langue);
  // An unlisted step is shown under its own name, so a phase added elsewhere stays readable
  // instead of turning blank. An empty step also ends here and gives an empty string.
  return step;
}

// Makes control bytes readable by writing each one as a backslash, an x and two hex digits, while
// tab, carriage return and line feed stay as layout. An escape byte 0x1B followed by "[2J" becomes
// the seven characters "\x1B[2J", which a terminal prints instead of obeying. A backslash already
// in the text is not doubled, so the result cannot be turned back with certainty: a typed "\x1B"
// and a real escape byte come out alike. It can run before or after Cp1252ToUtf8 with the same
// result, since it changes only bytes below 0x80, which that conversion leaves alone.
std::string VisibleControls(const std::string& text) {
  // Built apart from the input, which stays unchanged. It can reach four times the input's length,
  // when each byte is a control byte that needs escaping.
  std::string out;
  // Unsigned matters here: where char is signed, the byte 0xE9 would read as -23, pass the test
  // for values below 0x20 and be escaped as if it were a control. The loop follows the string's
  // length, so a zero byte inside the text does not end it and comes out as "\x00".
  for (unsigned char c : text) {
    // Space, 0x20, is the first printable code, so the range covers 0x00 to 0x1F less the three
    // kept for layout. DEL, 0x7F, is a control that sits above the printable ASCII codes and needs
    // its own test. Bytes from 0x80 up are left alone, because in Windows-1252 most of 0x80 to
    // 0x9F are printable: 0x85 is the ellipsis that the German texts use.
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
      // One escape takes five bytes: the backslash, the x, two digits and the terminating NUL. A
      // longer format needs this size checked again.
      char e[8];
      // The doubled backslash puts a single one in the output, and 02 pads to two digits: 0x07
      // gives "\x07", not "\x7". Because c is unsigned it widens to at most 0xFF; a negative char
      // would print as eight digits.
      std::snprintf(e, sizeof e, "\\x%02X", c);
      // Appended as a C string, up to the NUL that snprintf wrote. The unused end of the buffer is
      // not copied.
      out += e;
    } else {
      // The cast gives back the original byte, so accented letters and UTF-8 sequences pass
      // through unchanged.
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Converts Windows-1252 to UTF-8 one byte at a time, in two steps: find the code point, then write
// it in one, two or three bytes. "A" stays 41, 0xE9 becomes C3 A9 and 0x85 becomes E2 80 A6. No
// input makes it fail; a byte without a meaning becomes the replacement character. No state passes
// from one byte to the next, so pieces converted apart and joined equal the whole converted at
// once. Convert a text only once: a second pass would take C3 A9 for two characters and give C3 83
// C2 A9.
std::string Cp1252ToUtf8(const std::string& in) {
  std::string out;
  // Room for one extra byte in every eight, a guess that suits mostly plain text: 800 bytes
  // reserve 900. It is not a limit, since the string grows when needed, up to three times the
  // input for a text made of euro signs alone. Below eight bytes the division gives no extra room.
  out.reserve(in.size() + in.size() / 8);
  // Read as unsigned so that the ranges below work. Where char is signed, 0x85 would be negative,
  // miss the test for 0x80 to 0x9F and widen to a huge code point.
  for (unsigned char c : in) {
    // Right as it stands for 0x00 to 0x7F and for 0xA0 to 0xFF, where Windows-1252 and Unicode use
    // the same numbers: 0xE9 is U+00E9. Only the 32 codes between them need the table on the next
    // line.
    char32_t cp = c;
    // The test keeps the index between 0 and 31, the bounds of kHigh. 0x80 reads entry 0 and gives
    // U+20AC, the euro sign; 0x9F reads entry 31 and gives U+0178. A zero entry marks an
    // unassigned byte, as for 0x81, 0x8D, 0x8F, 0x90 and 0x9D, and becomes U+FFFD, written EF BF
    // BD. Without that replacement these bytes would put a NUL in the output, which would cut the
    // text short wherever it is read as a C string.
    if (c >= 0x80 && c < 0xA0) cp = kHigh[c - 0x80] ? kHigh[c - 0x80] : 0xFFFD;
    // The length follows from the code point and not from the input byte, since bytes of the 0x80
    // to 0x9F block can need two bytes or three: 0x8C maps to U+0152 and takes two, 0x85 maps to
    // U+2026 and takes three.
    if (cp < 0x80) {
      // ASCII is the same in both encodings. Control codes and zero bytes pass too; making them
      // visible is left to VisibleControls.
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // Two bytes carry eleven bits, five here and six in the next byte. For U+00E9 the shift by
      // six leaves 3, which gives C3. The test above keeps the code point below 0x800, so the
      // shifted value is at most 0x1F and cannot disturb the marker bits.
      out += static_cast<char>(0xC0 | (cp >> 6));
      // The low six bits behind the continuation marker 0x80: for U+00E9 they are 0x29, which
      // gives A9. For U+0152 the pair is C5 92.
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Three bytes carry sixteen bits, split four, six and six, with the highest four here.
      // U+2026 shifted by twelve leaves 2, which gives E2. No form with four bytes is needed: a
      // code point comes from a single byte, from a 16-bit table entry or from the constant
      // 0xFFFD, so it stays below 0x10000. A table entry in the surrogate range 0xD800 to 0xDFFF
      // would give invalid UTF-8, so kHigh must hold none.
      out += static_cast<char>(0xE0 | (cp >> 12));
      // The mask drops the four bits already written in the first byte. U+FFFD shows the need for
      // it: shifted by six it is 0x3FF, masked it is 0x3F and gives BF, while unmasked it would be
      // cut down to FF, a byte that cannot occur in UTF-8.
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      // The last six bits close the sequence: 0x26 gives A6 for U+2026, and 0x3D gives BD for
      // U+FFFD. The three bytes must go out highest bits first, in this order.
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Empty input gives an empty string. The length now counts bytes and not characters, so it can
  // no longer serve to align columns or to cut the text: "\xC9tat", four bytes on input, is five
  // here.
  return out;
}

}  // namespace velmar
