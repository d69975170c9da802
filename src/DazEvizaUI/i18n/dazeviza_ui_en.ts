<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>ZezizMood</name>
    <message>
        <location filename="../ZezizMood.cpp" line="31"/>
        <source>Shh… Zeziz’s dreaming of typos.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <location filename="../ZezizMood.cpp" line="34"/>
        <source>%n-day streak. Unstoppable.</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../ZezizMood.cpp" line="37"/>
        <source>%n typos this week. I’m stuffed!</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <location filename="../ZezizMood.cpp" line="40"/>
        <source>1 typo snacked this week.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <location filename="../ZezizMood.cpp" line="43"/>
        <source>%n typos snacked this week.</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <location filename="../ZezizMood.cpp" line="46"/>
        <source>Hungry! Feed me a typo.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZezizView</name>
    <message>
        <location filename="../ZezizView.qml" line="43"/>
        <source>Zeziz the hamster</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuvCopy</name>
    <message>
        <location filename="../ZuvCopy.cpp" line="30"/>
        <source>Fix</source>
        <extracomment>Button: apply one correction</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvCopy.cpp" line="35"/>
        <source>Skip</source>
        <extracomment>Button: dismiss one correction</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvCopy.cpp" line="39"/>
        <source>Always ignore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvCopy.cpp" line="44"/>
        <source>Fix all</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <location filename="../ZuvCopy.cpp" line="46"/>
        <source>Fix all %n</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <location filename="../ZuvCopy.cpp" line="51"/>
        <source>1-day streak</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <location filename="../ZuvCopy.cpp" line="53"/>
        <source>%n-day streak</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ZuvDot</name>
    <message>
        <location filename="../ZuvDot.qml" line="13"/>
        <source>DazEviza</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuvToggleRow</name>
    <message>
        <location filename="../ZuvToggleRow.qml" line="12"/>
        <source>On</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvToggleRow.qml" line="12"/>
        <source>Off</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuvTonePad</name>
    <message>
        <location filename="../ZuvTonePad.qml" line="55"/>
        <location filename="../ZuvTonePad.cpp" line="120"/>
        <source>Shorter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvTonePad.qml" line="56"/>
        <location filename="../ZuvTonePad.cpp" line="121"/>
        <source>Longer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvTonePad.qml" line="60"/>
        <source>Casual</source>
        <extracomment>Tone pad axis</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvTonePad.qml" line="68"/>
        <source>Formal</source>
        <extracomment>Tone pad axis</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvTonePad.cpp" line="118"/>
        <source>More formal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvTonePad.cpp" line="119"/>
        <source>More casual</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvTonePad.cpp" line="192"/>
        <source>Tone pad</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvTonePad.cpp" line="196"/>
        <source>Drag toward formal, casual, shorter or longer, then lift to rewrite</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvTonePad.cpp" line="200"/>
        <source>Unchanged</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuvUpdateCard</name>
    <message>
        <location filename="../ZuvUpdateCard.qml" line="11"/>
        <source>A new Zeziz is out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvUpdateCard.qml" line="13"/>
        <source>Update</source>
        <extracomment>Button: install the new app version</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvUpdateCard.qml" line="20"/>
        <source>%1. DazEviza %2 is ready</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvUpdateCard.qml" line="63"/>
        <source>DazEviza %1 is ready</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
