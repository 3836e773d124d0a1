/*
 * Supplies the interface texts as constant data, together with the number of rows. On first use
 * index() in I18n.cpp walks the rows once and maps each key to the address of its row, so the
 * table has to stay in place and unchanged while the program runs. tr() then picks the text by the
 * number of the current language, and trf() additionally fills in the names in braces. A missing
 * text falls back to English, and a key without a row is shown as the key itself.
 */
#include "I18nTable.h"

// Every interface text, one row per key, in the order nl, en, de, fr, it, es.
// This file is UTF-8; the literals are plain narrow strings, so they reach the
// table as UTF-8 bytes.
namespace morv::i18n
{

// tr() picks a column by number alone, so a text in the wrong column appears in the wrong language
// without any error: "am.stop" with language 2 must give "STOPP". Adjacent literals without a
// comma form one text; an extra comma between them would shift all later columns of that row.
// Names in braces, such as {s} or {in}, must be spelled identically in every column, because trf()
// replaces them literally and leaves unmatched ones visible. The keys "grade.1" to "grade.5" are
// assembled at run time in StarRating::paint(), so a search for the full key does not find that
// use.
const Entry table[] = {
    // Captions and tooltips of the top bar
    { "cap.preset", { "PRESET", "PRESET", "PRESET", "PRESET", "PRESET", "PRESET" } },
    { "cap.os", { "OVERSAMPLING", "OVERSAMPLING", "OVERSAMPLING", "OVERSAMPLING", "OVERSAMPLING", "OVERSAMPLING" } },
    { "cap.style", { "STIJL", "STYLE", "STIL", "STYLE", "STILE", "ESTILO" } },
    { "cap.lang", { "TAAL", "LANGUAGE", "SPRACHE", "LANGUE", "LINGUA", "IDIOMA" } },
    { "tip.preset", {
        "Presets voor house, techno, hard techno, hardstyle, raw, hardcore en uptempo",
        "Presets for house, techno, hard techno, hardstyle, raw, hardcore and uptempo",
        "Presets für House, Techno, Hard Techno, Hardstyle, Raw, Hardcore und Uptempo",
        "Presets pour house, techno, hard techno, hardstyle, raw, hardcore et uptempo",
        "Preset per house, techno, hard techno, hardstyle, raw, hardcore e uptempo",
        "Presets para house, techno, hard techno, hardstyle, raw, hardcore y uptempo" } },
    { "tip.os", {
        "Oversampling: hoger = schonere clipping, minder aliasing (meer CPU)",
        "Oversampling: higher = cleaner clipping, less aliasing (more CPU)",
        "Oversampling: höher = saubereres Clipping, weniger Aliasing (mehr CPU)",
        "Oversampling : plus élevé = clipping plus propre, moins d'aliasing (plus gourmand en CPU)",
        "Oversampling: più alto = clipping più pulito, meno aliasing (più CPU)",
        "Oversampling: más alto = clipping más limpio, menos aliasing (más CPU)" } },
    { "tip.style", {
        "Stijl: bepaalt de klankbalans waar AUTO MASTER naartoe werkt",
        "Style: sets the tonal balance AUTO MASTER works towards",
        "Stil: legt die Klangbalance fest, auf die AUTO MASTER hinarbeitet",
        "Style : définit l'équilibre tonal visé par AUTO MASTER",
        "Stile: imposta il bilanciamento tonale a cui punta AUTO MASTER",
        "Estilo: define el balance tonal al que apunta AUTO MASTER" } },
    { "tip.lang", {
        "Taal van de plugin en de handleiding",
        "Language of the plugin and the manual",
        "Sprache des Plugins und der Anleitung",
        "Langue du plugin et du manuel",
        "Lingua del plugin e del manuale",
        "Idioma del plugin y del manual" } },

    // Grade
    { "grade", { "GRADE", "GRADE", "GRADE", "NIVEAU", "GRADO", "GRADO" } },
    { "grade.1", { "ZACHT", "SOFT", "SANFT", "DOUX", "MORBIDO", "SUAVE" } },
    { "grade.2", { "WARM", "WARM", "WARM", "CHAUD", "CALDO", "CÁLIDO" } },
    { "grade.3", { "PUNCH", "PUNCH", "PUNCH", "PUNCH", "PUNCH", "PUNCH" } },
    { "grade.4", { "HARD", "HARD", "HART", "DUR", "DURO", "DURO" } },
    { "grade.5", { "BRUUT", "BRUTAL", "BRUTAL", "BRUTAL", "BRUTALE", "BRUTAL" } },
    { "tip.grade", {
        "Grade: hoe hard FennikCLIPPER het signaal aanpakt.\n"
        "1 = zacht en transparant ... 5 = bruut (meer drive, hardere knee)",
        "Grade: how hard FennikCLIPPER grabs the signal.\n"
        "1 = soft and transparent ... 5 = brutal (more drive, harder knee)",
        "Grade: wie hart FennikCLIPPER das Signal anpackt.\n"
        "1 = sanft und transparent ... 5 = brutal (mehr Drive, härteres Knee)",
        "Grade : la force avec laquelle FennikCLIPPER attaque le signal.\n"
        "1 = doux et transparent ... 5 = brutal (plus de drive, knee plus dur)",
        "Grado: con quanta forza FennikCLIPPER aggredisce il segnale.\n"
        "1 = morbido e trasparente ... 5 = brutale (più drive, knee più duro)",
        "Grado: con qué fuerza FennikCLIPPER ataca la señal.\n"
        "1 = suave y transparente ... 5 = brutal (más drive, knee más duro)" } },

    // AUTO MASTER and the before/after comparison
    { "am.button", { "AUTO MASTER", "AUTO MASTER", "AUTO MASTER", "AUTO MASTER", "AUTO MASTER", "AUTO MASTER" } },
    { "am.stop", { "STOP", "STOP", "STOPP", "STOP", "STOP", "PARAR" } },
    { "tip.am", {
        "Luistert 12 seconden naar je track, stelt EQ, drive, grade en ceiling in,\n"
        "en finetunet daarna tot het doelplatform is bereikt",
        "Listens to your track for 12 seconds, sets EQ, drive, grade and ceiling,\n"
        "then fine-tunes until the target platform is reached",
        "Hört sich deinen Track 12 Sekunden lang an, stellt EQ, Drive, Grade und Ceiling ein\n"
        "und stimmt dann fein ab, bis das Ziel der Plattform erreicht ist",
        "Écoute ton morceau pendant 12 secondes, règle l'EQ, le drive, le grade et le ceiling,\n"
        "puis affine jusqu'à atteindre la cible de la plateforme",
        "Ascolta la tua traccia per 12 secondi, imposta EQ, drive, grado e ceiling,\n"
        "poi rifinisce fino a raggiungere l'obiettivo della piattaforma",
        "Escucha tu tema durante 12 segundos, ajusta EQ, drive, grado y ceiling,\n"
        "y luego afina hasta alcanzar el objetivo de la plataforma" } },
    { "tip.target", {
        "Doel voor AUTO MASTER",
        "Target for AUTO MASTER",
        "Ziel für AUTO MASTER",
        "Cible pour AUTO MASTER",
        "Obiettivo per AUTO MASTER",
        "Objetivo para AUTO MASTER" } },
    { "ab.now", { "NU", "BEFORE", "VORHER", "AVANT", "PRIMA", "ANTES" } },
    { "ab.after", { "WORDT", "AFTER", "NACHHER", "APRÈS", "DOPO", "DESPUÉS" } },
    { "tip.now", {
        "Zoals het nu is (origineel)",
        "How it is now (original)",
        "So klingt es jetzt (Original)",
        "Le son tel qu'il est (original)",
        "Com'è adesso (originale)",
        "Cómo suena ahora (original)" } },
    { "tip.after", {
        "Zoals het wordt (met FennikCLIPPER)",
        "How it becomes (with FennikCLIPPER)",
        "So klingt es danach (mit FennikCLIPPER)",
        "Le son tel qu'il sera (avec FennikCLIPPER)",
        "Come diventa (con FennikCLIPPER)",
        "Cómo quedará (con FennikCLIPPER)" } },
    { "ab.match", { "MATCH", "MATCH", "MATCH", "MATCH", "MATCH", "MATCH" } },
    { "tip.match", {
        "Level match: WORDT speelt even luid als NU,\n"
        "zodat je de klank vergelijkt, niet het volume.\n"
        "Zet uit om de echte luidheid te horen (de meters tonen altijd de echte waarde).",
        "Level match: AFTER is played as loud as BEFORE,\n"
        "so you compare the sound, not the volume.\n"
        "Switch off to hear the real loudness (meters always show the real value).",
        "Level Match: NACHHER wird so laut abgespielt wie VORHER,\n"
        "damit du den Klang vergleichst, nicht die Lautstärke.\n"
        "Schalte es aus, um die echte Lautheit zu hören (die Meter zeigen immer den echten Wert).",
        "Level match : APRÈS est joué aussi fort qu'AVANT,\n"
        "pour comparer le son, pas le volume.\n"
        "Désactive-le pour entendre le niveau réel (les indicateurs affichent toujours la vraie valeur).",
        "Level match: DOPO suona forte quanto PRIMA,\n"
        "così confronti il suono, non il volume.\n"
        "Disattivalo per sentire la loudness reale (i meter mostrano sempre il valore reale).",
        "Level match: DESPUÉS suena tan fuerte como ANTES,\n"
        "así comparas el sonido, no el volumen.\n"
        "Desactívalo para oír la sonoridad real (los medidores siempre muestran el valor real)." } },
    { "am.undo", { "ONGEDAAN", "UNDO", "ZURÜCK", "ANNULER", "ANNULLA", "DESHACER" } },
    { "tip.undo", {
        "Zet alles terug zoals het was vóór AUTO MASTER",
        "Puts everything back to how it was before AUTO MASTER",
        "Stellt alles wieder so her wie vor AUTO MASTER",
        "Remet tout comme avant AUTO MASTER",
        "Riporta tutto com'era prima di AUTO MASTER",
        "Deja todo como estaba antes de AUTO MASTER" } },

    // AUTO MASTER status line
    { "am.idle", {
        "Speel het drukste deel van je track af en klik op AUTO MASTER",
        "Play the busiest part of your track and click AUTO MASTER",
        "Spiel den dichtesten Teil deines Tracks ab und klick auf AUTO MASTER",
        "Lance la partie la plus chargée de ton morceau et clique sur AUTO MASTER",
        "Riproduci la parte più piena della traccia e clicca su AUTO MASTER",
        "Reproduce la parte más cargada de tu tema y pulsa AUTO MASTER" } },
    { "am.listening", {
        "Luisteren naar je track... {s} s",
        "Listening to your track... {s} s",
        "Höre deinen Track... {s} s",
        "Écoute de ton morceau... {s} s",
        "Ascolto della traccia... {s} s",
        "Escuchando tu tema... {s} s" } },
    { "am.analysing", { "Analyseren...", "Analysing...", "Analysiere...", "Analyse...", "Analisi...", "Analizando..." } },
    { "am.refining", {
        "Finetunen naar doel (ronde {n})...",
        "Fine-tuning to target (pass {n})...",
        "Feinabstimmung aufs Ziel (Runde {n})...",
        "Réglage fin vers la cible (passe {n})...",
        "Rifinitura verso l'obiettivo (passaggio {n})...",
        "Ajuste fino al objetivo (pasada {n})..." } },
    { "am.adjusting", { "Bijstellen...", "Adjusting...", "Wird angepasst...", "Ajustement...", "Regolazione...", "Ajustando..." } },
    { "am.done", {
        "Klaar: {in} LUFS -> {out} LUFS (doel {p} {t})",
        "Done: {in} LUFS -> {out} LUFS (target {p} {t})",
        "Fertig: {in} LUFS -> {out} LUFS (Ziel {p} {t})",
        "Terminé : {in} LUFS -> {out} LUFS (cible {p} {t})",
        "Fatto: {in} LUFS -> {out} LUFS (obiettivo {p} {t})",
        "Listo: {in} LUFS -> {out} LUFS (objetivo {p} {t})" } },
    { "am.nosignal", {
        "Geen signaal gemeten - speel eerst audio af",
        "No signal measured - play audio first",
        "Kein Signal gemessen - spiel zuerst Audio ab",
        "Aucun signal mesuré - lance d'abord l'audio",
        "Nessun segnale misurato - riproduci prima l'audio",
        "No se ha medido señal - reproduce audio primero" } },
    { "am.cancelled", { "Geannuleerd", "Cancelled", "Abgebrochen", "Arrêté", "Interrotto", "Cancelado" } },
    { "am.undone", {
        "Terug zoals het was",
        "Back to how it was",
        "Wieder wie vorher",
        "Retour à l'état d'avant",
        "Tutto com'era prima",
        "Todo como estaba" } },

    // Scope and 3D spectrum
    { "view.scope", { "SCOPE", "SCOPE", "SCOPE", "SCOPE", "SCOPE", "SCOPE" } },
    { "view.3d", { "3D SPECTRUM", "3D SPECTRUM", "3D-SPEKTRUM", "SPECTRE 3D", "SPETTRO 3D", "ESPECTRO 3D" } },
    { "tip.scope", {
        "Golfvorm: zie wat er wordt afgeknipt",
        "Waveform: see what gets clipped off",
        "Wellenform: sieh, was abgeschnitten wird",
        "Forme d'onde : vois ce qui est écrêté",
        "Forma d'onda: guarda cosa viene tagliato",
        "Forma de onda: mira lo que se recorta" } },
    { "tip.3d", {
        "3D-spectrum van je audio met de LUFS-geschiedenis ernaast",
        "3D spectrum of your audio with the LUFS history next to it",
        "3D-Spektrum deines Audios mit dem LUFS-Verlauf daneben",
        "Spectre 3D de ton audio avec l'historique LUFS à côté",
        "Spettro 3D del tuo audio con lo storico LUFS accanto",
        "Espectro 3D de tu audio con el historial LUFS al lado" } },
    { "3d.hint", {
        "slepen = draaien  .  scrollen = zoomen  .  dubbelklik = reset",
        "drag = rotate  .  scroll = zoom  .  double-click = reset",
        "ziehen = drehen  .  Mausrad = Zoom  .  Doppelklick = zurücksetzen",
        "glisser = pivoter  .  molette = zoom  .  double-clic = réinit.",
        "trascina = ruota  .  rotella = zoom  .  doppio clic = reset",
        "arrastrar = girar  .  rueda = zoom  .  doble clic = restablecer" } },
    { "3d.target", { "doel", "target", "Ziel", "cible", "obiettivo", "objetivo" } },

    // Clipper controls
    { "hint.knobs", {
        "Grafiek: ronde stip = drive + ceiling\n"
        "ruit = knee, rode blokken = ceiling\n"
        "Shift = fijn, dubbelklik = reset",
        "Graph: round dot = drive + ceiling\n"
        "diamond = knee, red blocks = ceiling\n"
        "Shift = fine, double-click = reset",
        "Grafik: runder Punkt = Drive + Ceiling\n"
        "Raute = Knee, rote Blöcke = Ceiling\n"
        "Shift = fein, Doppelklick = zurücksetzen",
        "Graphique : point rond = drive + ceiling\n"
        "losange = knee, blocs rouges = ceiling\n"
        "Shift = précis, double-clic = réinitialiser",
        "Grafico: punto tondo = drive + ceiling\n"
        "rombo = knee, blocchi rossi = ceiling\n"
        "Shift = preciso, doppio clic = reset",
        "Gráfico: punto redondo = drive + ceiling\n"
        "rombo = knee, bloques rojos = ceiling\n"
        "Shift = fino, doble clic = restablecer" } },
    { "tip.tp", {
        "True-peak safe: houdt inter-sample peaks onder de ceiling",
        "True-peak safe: keeps inter-sample peaks under the ceiling",
        "True-Peak-Schutz: hält Inter-Sample-Peaks unter dem Ceiling",
        "True-peak safe : garde les crêtes inter-échantillons sous le ceiling",
        "True-peak safe: tiene i picchi inter-sample sotto il ceiling",
        "True-peak safe: mantiene los picos inter-sample bajo el ceiling" } },
    { "tip.delta", {
        "Delta: hoor alleen wat er wordt afgeknipt",
        "Delta: hear only what gets clipped off",
        "Delta: hör nur, was abgeschnitten wird",
        "Delta : n'écoute que ce qui est écrêté",
        "Delta: ascolta solo ciò che viene tagliato",
        "Delta: escucha solo lo que se recorta" } },
    { "tip.reset", {
        "Integrated en true peak opnieuw meten",
        "Measure integrated and true peak again",
        "Integrierte Lautheit und True Peak neu messen",
        "Remesure le LUFS intégré et le true peak",
        "Rimisura la loudness integrata e il true peak",
        "Vuelve a medir la sonoridad integrada y el true peak" } },

    // Loudness panel
    { "loud.integrated", { "INTEGRATED", "INTEGRATED", "INTEGRIERT", "INTÉGRÉ", "INTEGRATO", "INTEGRADO" } },
    { "loud.platforms", { "PLATFORMEN", "PLATFORMS", "PLATTFORMEN", "PLATEFORMES", "PIATTAFORME", "PLATAFORMAS" } },
    { "loud.target", { "DOEL", "TARGET", "ZIEL", "CIBLE", "TARGET", "OBJETIVO" } },
    { "loud.adjusts", { "PLATFORM ZET", "PLATFORM SETS", "PLATTFORM ÄNDERT", "AJUSTEMENT", "REGOLAZIONE", "AJUSTE" } },
    { "loud.legend", {
        "Oranje = platform zet je zachter. Klik = doel voor AUTO MASTER.",
        "Orange = platform turns you down. Click = target for AUTO MASTER.",
        "Orange = die Plattform regelt dich herunter. Klick = Ziel für AUTO MASTER.",
        "Orange = la plateforme baisse ton volume. Clic = cible pour AUTO MASTER.",
        "Arancione = la piattaforma ti abbassa. Clic = obiettivo per AUTO MASTER.",
        "Naranja = la plataforma te baja el volumen. Clic = objetivo para AUTO MASTER." } },

    // Master EQ
    { "eq.tab.p", { "8-BAND PARAMETRISCH", "8-BAND PARAMETRIC", "8-BAND PARAMETRISCH", "8 BANDES PARAMÉTRIQUE", "8 BANDE PARAMETRICO", "8 BANDAS PARAMÉTRICO" } },
    { "eq.tab.g", { "20-BAND GRAFISCH", "20-BAND GRAPHIC", "20-BAND GRAFISCH", "20 BANDES GRAPHIQUE", "20 BANDE GRAFICO", "20 BANDAS GRÁFICO" } },
    { "eq.on.p", { "8-BAND AAN", "8-BAND ON", "8-BAND AN", "8 BANDES ON", "8 BANDE ON", "8 BANDAS ON" } },
    { "eq.on.g", { "20-BAND AAN", "20-BAND ON", "20-BAND AN", "20 BANDES ON", "20 BANDE ON", "20 BANDAS ON" } },
    { "tip.eqon.p", {
        "8-band parametrische EQ aan/uit",
        "8-band parametric EQ on/off",
        "Parametrischer 8-Band-EQ an/aus",
        "EQ paramétrique 8 bandes on/off",
        "EQ parametrico a 8 bande on/off",
        "EQ paramétrico de 8 bandas on/off" } },
    { "tip.eqon.g", {
        "20-band grafische EQ aan/uit",
        "20-band graphic EQ on/off",
        "Grafischer 20-Band-EQ an/aus",
        "EQ graphique 20 bandes on/off",
        "EQ grafico a 20 bande on/off",
        "EQ gráfico de 20 bandas on/off" } },
    { "eq.off.p", { "8-BAND EQ UIT", "8-BAND EQ OFF", "8-BAND EQ AUS", "EQ 8 BANDES OFF", "EQ 8 BANDE OFF", "EQ 8 BANDAS OFF" } },
    { "eq.off.g", { "20-BAND EQ UIT", "20-BAND EQ OFF", "20-BAND EQ AUS", "EQ 20 BANDES OFF", "EQ 20 BANDE OFF", "EQ 20 BANDAS OFF" } },
    { "eq.hint", {
        "Punten slepen  |  scrollen = Q  |  dubbelklik = aan/uit  |  rechtsklik = type",
        "Drag points  |  scroll = Q  |  double-click = on/off  |  right-click = type",
        "Punkte ziehen  |  scrollen = Q  |  Doppelklick = an/aus  |  Rechtsklick = Typ",
        "Glisse les points  |  molette = Q  |  double-clic = on/off  |  clic droit = type",
        "Trascina i punti  |  rotella = Q  |  doppio clic = on/off  |  clic destro = tipo",
        "Arrastra los puntos  |  rueda = Q  |  doble clic = on/off  |  clic derecho = tipo" } },
    { "eq.bandoff", { "Band uit", "Band off", "Band aus", "Bande off", "Banda off", "Banda off" } },
    { "eq.bandon", { "Band aan", "Band on", "Band an", "Bande on", "Banda on", "Banda on" } },
    { "eq.reset", { "Reset band", "Reset band", "Band zurücksetzen", "Réinitialiser la bande", "Reset banda", "Restablecer banda" } },
    { "eq.offmark", { "(UIT)", "(OFF)", "(AUS)", "(OFF)", "(OFF)", "(OFF)" } },

    // Follow card, manual
    { "insta.follow", { "VOLG MIJ", "FOLLOW ME", "FOLGE MIR", "SUIS-MOI", "SEGUIMI", "SÍGUEME" } },
    { "insta.on", { "Fennik op {p}", "Fennik on {p}", "Fennik auf {p}", "Fennik sur {p}", "Fennik su {p}", "Fennik en {p}" } },
    { "insta.tip", {
        "Volg @fennik_techno op Instagram",
        "Follow @fennik_techno on Instagram",
        "Folge @fennik_techno auf Instagram",
        "Suis @fennik_techno sur Instagram",
        "Segui @fennik_techno su Instagram",
        "Sigue a @fennik_techno en Instagram" } },
    { "btn.manual", { "HANDLEIDING", "MANUAL", "ANLEITUNG", "MANUEL", "MANUALE", "MANUAL" } },
    { "tip.manual", {
        "Open de handleiding in je browser",
        "Open the manual in your browser",
        "Öffne die Anleitung in deinem Browser",
        "Ouvre le manuel dans ton navigateur",
        "Apri il manuale nel browser",
        "Abre el manual en tu navegador" } },
};

// Total bytes divided by the bytes of one row gives the row count at compile time. It has to be
// computed here, where the full array is defined, and it bounds the loop in index(): an added or
// removed row is picked up without a number to maintain by hand.
const std::size_t tableSize = sizeof (table) / sizeof (table[0]);

} // namespace morv::i18n
