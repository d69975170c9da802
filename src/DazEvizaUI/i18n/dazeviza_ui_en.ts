<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>ZezizMood</name>
    <message>
        <location filename="../ZezizMood.cpp" line="24"/>
        <source>Shh… Zeziz’s dreaming of typos.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <location filename="../ZezizMood.cpp" line="27"/>
        <source>%n-day streak. Unstoppable.</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../ZezizMood.cpp" line="30"/>
        <source>%n typos this week. I’m stuffed!</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <location filename="../ZezizMood.cpp" line="33"/>
        <source>1 typo snacked this week.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <location filename="../ZezizMood.cpp" line="36"/>
        <source>%n typos snacked this week.</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <location filename="../ZezizMood.cpp" line="39"/>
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
        <location filename="../ZuvCopy.cpp" line="23"/>
        <source>Fix</source>
        <extracomment>Button: apply one correction</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvCopy.cpp" line="28"/>
        <source>Skip</source>
        <extracomment>Button: dismiss one correction</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvCopy.cpp" line="32"/>
        <source>Always ignore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../ZuvCopy.cpp" line="37"/>
        <source>Fix all</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <location filename="../ZuvCopy.cpp" line="39"/>
        <source>Fix all %n</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <location filename="../ZuvCopy.cpp" line="44"/>
        <source>1-day streak</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <location filename="../ZuvCopy.cpp" line="46"/>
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
